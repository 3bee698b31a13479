// The settings file: lines of a key, white space and a value, with typed items bound to
// variables. The writer rewrites the whole file from the registry (UTF-8 byte-order mark,
// CR LF, keys padded to 50 characters); the reader applies what it can and ignores the rest.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qv {

// How a number is written.
enum ini_format : int {
    INI_F_unknown = 0,
    INI_F_hex = 1,     // hexadecimal without prefix
    INI_F_decimal = 2,
    INI_F_hex_0x = 3,  // hexadecimal with "0x"
};

class ini_item {
public:
    virtual ~ini_item() = default;
    // Applies a value text; false leaves the variable unchanged.
    virtual bool parse(std::string_view value) = 0;
    // True while it produced a value for `index`; every item here has one value, index 0.
    virtual bool store(int index, std::string& out) const = 0;

    int format = INI_F_unknown;
    bool quoted = false;
    bool parsed = false;
    bool present = false;
    std::uint32_t line = 0;
    std::string text;
};

enum ini_type : int {
    INI_T_bool = 1,
    INI_T_int32 = 2,
    INI_T_uint16 = 3,
    INI_T_uint32 = 4,
    INI_T_uint64 = 5,
    INI_T_text = 6,
};

class ini_common final : public ini_item {
public:
    explicit ini_common(bool& target);
    explicit ini_common(std::uint32_t& target);
    explicit ini_common(std::uint64_t& target);
    explicit ini_common(std::int32_t& target);
    explicit ini_common(std::uint16_t& target);
    explicit ini_common(std::string& target);

    bool parse(std::string_view value) override;
    bool store(int index, std::string& out) const override;

    int type;

private:
    void* target;
};

class ini_rect final : public ini_item {
public:
    explicit ini_rect(std::int32_t (&target)[4]) : target(target) {}
    bool parse(std::string_view value) override;
    bool store(int index, std::string& out) const override;

private:
    std::int32_t (&target)[4];
};

class ini_settings {
public:
    // The key must not be registered yet (asserts "r"). Takes ownership of the item.
    ini_item& add(std::string key, std::unique_ptr<ini_item> item);

    // Applies a file's bytes to the registered items.
    void parse(std::string_view text);
    // The whole file.
    void serialize(std::string& out) const;

    ini_item* find(std::string_view key) const;
    const std::vector<std::pair<std::string, ini_item*>>& items() const { return ordered; }

    std::string line_end = "\r\n";

private:
    std::map<std::string, std::unique_ptr<ini_item>, std::less<>> by_key;
    std::vector<std::pair<std::string, ini_item*>> ordered;
};

// White space as the settings format counts it: space, \t, \v, \n, \f, \r.
bool ini_is_space(char c);
std::string_view ini_trim(std::string_view text);

} // namespace qv
