#pragma once
// Managed state keyed by type: each type is managed once, before the shell
// runs, and read from any thread afterwards.

#include <memory>
#include <typeindex>
#include <unordered_map>

namespace solvari::shell {

class StateMap {
  public:
    template <class T>
    void manage(std::shared_ptr<T> value) {
        entries_[std::type_index(typeid(T))] = std::shared_ptr<void>(std::move(value));
    }
    void manage_erased(std::type_index type, std::shared_ptr<void> value) {
        entries_[type] = std::move(value);
    }
    void* find(std::type_index type) const {
        auto it = entries_.find(type);
        return it == entries_.end() ? nullptr : it->second.get();
    }

  private:
    std::unordered_map<std::type_index, std::shared_ptr<void>> entries_;
};

}  // namespace solvari::shell
