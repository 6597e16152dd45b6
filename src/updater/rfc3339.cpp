/*
 * Reads a date-time strictly from left to right and writes it back in a normal form. Reader holds
 * the position, and its steps return null or the error text, which STEP passes straight out of
 * parse_rfc3339. The date and time fields are checked for range only once the whole text has been
 * read, so a wrong shape is reported before a wrong date.
 */
#include "updater/rfc3339.hpp"

#include <cstdio>

namespace solvari_lib::updater {
namespace {

using solvari::err;

constexpr const char* kShort = "premature end of input";
constexpr const char* kInvalid = "input contains invalid characters";
constexpr const char* kRange = "input is out of range";

// 2000 is a leap year, 1900 is not.
bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
// m must be 1 to 12, as it indexes the table.
int days_in(int y, int m) {
    static const int d[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : d[m - 1];
}

class Reader {
public:
    explicit Reader(std::string_view s) : s_(s) {}
    bool end() const { return i_ >= s_.size(); }
    // Callers test end() first; there is no bounds check here.
    char peek() const { return s_[i_]; }

    // Exactly n digits; the error says why there are not.
    const char* digits(int n, int& out) {
        out = 0;
        for (int k = 0; k < n; ++k) {
            if (end()) return kShort;
            const char c = s_[i_];
            if (c < '0' || c > '9') return kInvalid;
            out = out * 10 + (c - '0');
            ++i_;
        }
        return nullptr;
    }
    const char* expect(char c) {
        if (end()) return kShort;
        if (s_[i_] != c) return kInvalid;
        ++i_;
        return nullptr;
    }
    std::string_view s_;
    size_t i_ = 0;
};

}  // namespace

solvari::Result<DateTime> parse_rfc3339(std::string_view text) {
    Reader r(text);
    DateTime t;
#define STEP(x)                                      \
    do {                                             \
        if (const char* e = (x)) return err(e);      \
    } while (0)
    STEP(r.digits(4, t.year));
    STEP(r.expect('-'));
    STEP(r.digits(2, t.month));
    STEP(r.expect('-'));
    STEP(r.digits(2, t.day));
    if (r.end()) return err(kShort);
    // "T", or its lower-case and space forms that the RFC allows readers to take.
    if (r.peek() != 'T' && r.peek() != 't' && r.peek() != ' ') return err(kInvalid);
    ++r.i_;
    STEP(r.digits(2, t.hour));
    STEP(r.expect(':'));
    STEP(r.digits(2, t.minute));
    STEP(r.expect(':'));
    STEP(r.digits(2, t.second));
    if (!r.end() && r.peek() == '.') {
        ++r.i_;
        int count = 0;
        std::uint32_t ns = 0;
        while (!r.end() && r.peek() >= '0' && r.peek() <= '9') {
            // Digits after the ninth are read but dropped, so the fraction is cut, not rounded,
            // and ns cannot overflow.
            if (count < 9) ns = ns * 10 + static_cast<std::uint32_t>(r.peek() - '0');
            ++count;
            ++r.i_;
        }
        if (count == 0) return err(r.end() ? kShort : kInvalid);
        // Scales a short fraction to nanoseconds: ".5" gives ns = 5 and count = 1, and eight
        // multiplications make 500000000.
        for (int k = count; k < 9; ++k) ns *= 10;
        t.nanosecond = ns;
    }
    if (r.end()) return err(kShort);
    const char z = r.peek();
    if (z == 'Z' || z == 'z') {
        ++r.i_;
    } else if (z == '+' || z == '-') {
        ++r.i_;
        int oh = 0, om = 0;
        STEP(r.digits(2, oh));
        STEP(r.expect(':'));
        STEP(r.digits(2, om));
        if (oh > 23 || om > 59) return err(kRange);
        // "-02:30" becomes -(2 * 60 + 30) = -150.
        t.offset_minutes = (z == '-' ? -1 : 1) * (oh * 60 + om);
    } else {
        return err(kInvalid);
    }
#undef STEP
    if (!r.end()) return err("trailing input");
    // The month is tested before days_in uses it. Second 60 passes for leap seconds, at any hour
    // and minute.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in(t.year, t.month) || t.hour > 23 ||
        t.minute > 59 || t.second > 60)
        return err(kRange);
    return t;
}

std::string DateTime::to_string() const {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", year, month, day, hour, minute, second);
    std::string out(buf, static_cast<size_t>(n));
    // 500000000 prints as ".500000000" and is trimmed to ".5"; a value that is not zero has a
    // digit where the trimming stops.
    if (nanosecond) {
        std::snprintf(buf, sizeof buf, ".%09u", nanosecond);
        std::string frac(buf);
        while (frac.back() == '0') frac.pop_back();
        out += frac;
    }
    // An offset read as "+00:00" is therefore written as "Z".
    if (offset_minutes == 0) return out + "Z";
    // The sign is printed apart, because / and % on -150 would give -2 and -30; from 150 they give
    // 2 and 30, hence "-02:30".
    const int a = offset_minutes < 0 ? -offset_minutes : offset_minutes;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", offset_minutes < 0 ? '-' : '+', a / 60, a % 60);
    return out + buf;
}

}  // namespace solvari_lib::updater
