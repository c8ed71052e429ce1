#include "ml/text/JinjaValue.h"

#include "ml/text/Utf8.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace quelton::ml::jinja {

const Value *Object::find(const std::string &key) const
{
    for (const auto &[k, v] : entries) {
        if (k == key)
            return &v;
    }
    return nullptr;
}

void Object::set(const std::string &key, Value value)
{
    for (auto &[k, v] : entries) {
        if (k == key) {
            v = std::move(value);
            return;
        }
    }
    entries.emplace_back(key, std::move(value));
}

const Value *Arguments::get(size_t index, const char *name) const
{
    if (name) {
        for (const auto &[k, v] : named) {
            if (k == name)
                return &v;
        }
    }
    return index < positional.size() ? &positional[index] : nullptr;
}

double Value::number() const
{
    if (isInt())
        return static_cast<double>(std::get<int64_t>(v));
    if (isFloat())
        return std::get<double>(v);
    if (isBool())
        return std::get<bool>(v) ? 1.0 : 0.0;
    throw std::runtime_error("expected a number, got " + typeName());
}

int64_t Value::integer() const
{
    if (isInt())
        return std::get<int64_t>(v);
    if (isBool())
        return std::get<bool>(v) ? 1 : 0;
    if (isFloat())
        return static_cast<int64_t>(std::get<double>(v));
    throw std::runtime_error("expected an integer, got " + typeName());
}

bool Value::truthy() const
{
    return std::visit(
        [](const auto &x) -> bool {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, Undefined> || std::is_same_v<T, std::nullptr_t>)
                return false;
            else if constexpr (std::is_same_v<T, bool>)
                return x;
            else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, double>)
                return x != 0;
            else if constexpr (std::is_same_v<T, std::string>)
                return !x.empty();
            else if constexpr (std::is_same_v<T, std::shared_ptr<Array>>)
                return !x->empty();
            else if constexpr (std::is_same_v<T, std::shared_ptr<Object>>)
                return !x->entries.empty();
            else
                return true;
        },
        v);
}

std::string Value::typeName() const
{
    static const char *const names[] = {"undefined", "NoneType", "bool", "int",     "float",
                                        "str",       "list",     "dict", "function"};
    if (isObject() && object().isNamespace)
        return "Namespace";
    return names[v.index()];
}

Value Value::fromJson(const nlohmann::ordered_json &json)
{
    switch (json.type()) {
    case nlohmann::ordered_json::value_t::null:
        return nullptr;
    case nlohmann::ordered_json::value_t::boolean:
        return json.get<bool>();
    case nlohmann::ordered_json::value_t::number_integer:
        return json.get<int64_t>();
    case nlohmann::ordered_json::value_t::number_unsigned:
        return static_cast<int64_t>(json.get<uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
        return json.get<double>();
    case nlohmann::ordered_json::value_t::string:
        return json.get<std::string>();
    case nlohmann::ordered_json::value_t::array: {
        Array a;
        a.reserve(json.size());
        for (const auto &item : json)
            a.push_back(fromJson(item));
        return Value(std::move(a));
    }
    case nlohmann::ordered_json::value_t::object: {
        auto o = std::make_shared<Object>();
        o->entries.reserve(json.size());
        for (const auto &[key, item] : json.items())
            o->entries.emplace_back(key, fromJson(item));
        return Value(std::move(o));
    }
    default:
        return Value();
    }
}

Value Value::makeObject(std::vector<std::pair<std::string, Value>> entries)
{
    auto o = std::make_shared<Object>();
    o->entries = std::move(entries);
    return Value(std::move(o));
}

std::string pythonFloat(double f)
{
    if (std::isnan(f))
        return "nan";
    if (std::isinf(f))
        return f > 0 ? "inf" : "-inf";
    if (f == 0)
        return std::signbit(f) ? "-0.0" : "0.0";
    // Shortest round-trip digits, laid out the way Python's repr does.
    char buffer[64];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, f, std::chars_format::scientific);
    std::string sci(buffer, result.ptr);
    const size_t e = sci.find('e');
    const int exponent = std::stoi(sci.substr(e + 1));
    std::string mantissa = sci.substr(0, e);
    const bool negative = mantissa.front() == '-';
    if (negative)
        mantissa.erase(0, 1);
    std::string digits;
    for (char c : mantissa) {
        if (c != '.')
            digits.push_back(c);
    }
    std::string out;
    if (exponent >= -4 && exponent < 16) {
        if (exponent < 0) {
            out = "0." + std::string(static_cast<size_t>(-exponent - 1), '0') + digits;
        } else if (static_cast<size_t>(exponent) + 1 >= digits.size()) {
            out = digits + std::string(static_cast<size_t>(exponent) + 1 - digits.size(), '0') + ".0";
        } else {
            out = digits.substr(0, static_cast<size_t>(exponent) + 1) + "." +
                  digits.substr(static_cast<size_t>(exponent) + 1);
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1)
            out += "." + digits.substr(1);
        char exp[16];
        std::snprintf(exp, sizeof exp, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
        out += exp;
    }
    return negative ? "-" + out : out;
}

namespace {

std::string reprString(const std::string &s)
{
    const bool hasSingle = s.find('\'') != std::string::npos;
    const bool hasDouble = s.find('"') != std::string::npos;
    const char quote = hasSingle && !hasDouble ? '"' : '\'';
    std::string out(1, quote);
    for (size_t pos = 0; pos < s.size();) {
        const size_t start = pos;
        const char32_t c = utf8::next(s, pos);
        if (c == static_cast<char32_t>(quote) || c == U'\\') {
            out.push_back('\\');
            out.push_back(static_cast<char>(c));
        } else if (c == U'\n') {
            out += "\\n";
        } else if (c == U'\r') {
            out += "\\r";
        } else if (c == U'\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
            out += hex;
        } else {
            out.append(s, start, pos - start);
        }
    }
    out.push_back(quote);
    return out;
}

void jsonString(std::string &out, const std::string &s)
{
    out.push_back('"');
    for (char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default:
            if (c < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", c);
                out += hex;
            } else {
                out.push_back(ch);
            }
        }
    }
    out.push_back('"');
}

void jsonValue(std::string &out, const Value &value, std::optional<int> indent, int depth, bool sortKeys)
{
    if (depth > 512)
        throw std::runtime_error("value nested too deeply for tojson");
    auto newline = [&](int level) {
        out.push_back('\n');
        out.append(static_cast<size_t>(*indent) * static_cast<size_t>(level), ' ');
    };
    const char *itemSep = indent ? "," : ", ";
    if (value.isNone()) {
        out += "null";
    } else if (value.isBool()) {
        out += std::get<bool>(value.v) ? "true" : "false";
    } else if (value.isInt()) {
        out += std::to_string(std::get<int64_t>(value.v));
    } else if (value.isFloat()) {
        const double f = std::get<double>(value.v);
        out += std::isnan(f) ? "NaN" : std::isinf(f) ? (f > 0 ? "Infinity" : "-Infinity") : pythonFloat(f);
    } else if (value.isString()) {
        jsonString(out, value.str());
    } else if (value.isArray()) {
        const auto &a = value.array();
        if (a.empty()) {
            out += "[]";
            return;
        }
        out.push_back('[');
        for (size_t i = 0; i < a.size(); ++i) {
            if (i)
                out += itemSep;
            if (indent)
                newline(depth + 1);
            jsonValue(out, a[i], indent, depth + 1, sortKeys);
        }
        if (indent)
            newline(depth);
        out.push_back(']');
    } else if (value.isObject()) {
        auto entries = value.object().entries;
        if (entries.empty()) {
            out += "{}";
            return;
        }
        if (sortKeys) {
            std::stable_sort(entries.begin(), entries.end(),
                             [](const auto &x, const auto &y) { return x.first < y.first; });
        }
        out.push_back('{');
        for (size_t i = 0; i < entries.size(); ++i) {
            if (i)
                out += itemSep;
            if (indent)
                newline(depth + 1);
            jsonString(out, entries[i].first);
            out += ": ";
            jsonValue(out, entries[i].second, indent, depth + 1, sortKeys);
        }
        if (indent)
            newline(depth);
        out.push_back('}');
    } else {
        throw std::runtime_error("Object of type " + value.typeName() + " is not JSON serializable");
    }
}

} // namespace

std::string toRepr(const Value &value)
{
    if (value.isString())
        return reprString(value.str());
    if (value.isArray()) {
        std::string out = "[";
        bool first = true;
        for (const auto &item : value.array()) {
            if (!first)
                out += ", ";
            first = false;
            out += toRepr(item);
        }
        return out + "]";
    }
    if (value.isObject()) {
        std::string out = "{";
        bool first = true;
        for (const auto &[k, item] : value.object().entries) {
            if (!first)
                out += ", ";
            first = false;
            out += reprString(k) + ": " + toRepr(item);
        }
        return out + "}";
    }
    return toStr(value);
}

std::string toStr(const Value &value)
{
    if (value.isUndefined())
        return "";
    if (value.isNone())
        return "None";
    if (value.isBool())
        return std::get<bool>(value.v) ? "True" : "False";
    if (value.isInt())
        return std::to_string(std::get<int64_t>(value.v));
    if (value.isFloat())
        return pythonFloat(std::get<double>(value.v));
    if (value.isString())
        return value.str();
    if (value.isCallable())
        return "<function " + value.callable().name + ">";
    return toRepr(value);
}

std::string toJson(const Value &value, std::optional<int> indent, bool sortKeys)
{
    std::string out;
    jsonValue(out, value, indent, 0, sortKeys);
    return out;
}

bool equals(const Value &a, const Value &b)
{
    if (a.isNumber() && b.isNumber()) {
        if (a.isFloat() || b.isFloat())
            return a.number() == b.number();
        return a.integer() == b.integer();
    }
    if (a.v.index() != b.v.index())
        return false;
    if (a.isUndefined() || a.isNone())
        return true;
    if (a.isString())
        return a.str() == b.str();
    if (a.isArray()) {
        const auto &x = a.array(), &y = b.array();
        if (x.size() != y.size())
            return false;
        for (size_t i = 0; i < x.size(); ++i) {
            if (!equals(x[i], y[i]))
                return false;
        }
        return true;
    }
    if (a.isObject()) {
        const auto &x = a.object().entries;
        const auto &y = b.object();
        if (x.size() != y.entries.size())
            return false;
        for (const auto &[k, item] : x) {
            const Value *other = y.find(k);
            if (!other || !equals(item, *other))
                return false;
        }
        return true;
    }
    return std::get<std::shared_ptr<Callable>>(a.v) == std::get<std::shared_ptr<Callable>>(b.v);
}

int compare(const Value &a, const Value &b)
{
    if (a.isNumber() && b.isNumber()) {
        const double x = a.number(), y = b.number();
        return x < y ? -1 : x > y ? 1 : 0;
    }
    if (a.isString() && b.isString()) {
        const int c = a.str().compare(b.str());
        return c < 0 ? -1 : c > 0 ? 1 : 0;
    }
    if (a.isArray() && b.isArray()) {
        const auto &x = a.array(), &y = b.array();
        for (size_t i = 0; i < x.size() && i < y.size(); ++i) {
            if (const int c = compare(x[i], y[i]))
                return c;
        }
        return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
    }
    throw std::runtime_error("'<' not supported between instances of '" + a.typeName() + "' and '" +
                             b.typeName() + "'");
}

} // namespace quelton::ml::jinja
