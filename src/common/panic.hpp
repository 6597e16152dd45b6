#pragma once
// A programming error that ends the current task (or, outside a task, the
// process). The async runtime turns it into a task-failure text.

#include <stdexcept>
#include <string>

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace solvari {

class Panic : public std::runtime_error {
public:
    explicit Panic(std::string message) : std::runtime_error(std::move(message)), has_message_(true) {}
    Panic() : std::runtime_error(""), has_message_(false) {}
    bool has_message() const { return has_message_; }

private:
    bool has_message_;
};

[[noreturn]] inline void panic(std::string message) { throw Panic(std::move(message)); }

// The readable name of a type, e.g. "solvari::platform::ClipboardService".
inline std::string demangle(const char* mangled) {
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                std::free);
    return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

template <class T>
std::string type_name() {
    return demangle(typeid(T).name());
}

}  // namespace solvari
