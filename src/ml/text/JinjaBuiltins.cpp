// Filters, tests, methods and global functions of the chat-template interpreter.
#include "ml/text/JinjaInterpreter.h"

#include "ml/text/Normalizer.h"
#include "ml/text/Utf8.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace quelton::ml::jinja {

namespace {

bool isPySpace(char32_t c)
{
    return (c >= 0x1C && c <= 0x1F) || u_isUWhiteSpace(static_cast<UChar32>(c));
}

std::string strip(const std::string &s, const Value *chars, bool left, bool right)
{
    std::u32string u = utf8::decode(s);
    std::u32string set;
    const bool custom = chars && chars->isString();
    if (custom)
        set = utf8::decode(chars->str());
    auto stripped = [&](char32_t c) { return custom ? set.find(c) != std::u32string::npos : isPySpace(c); };
    size_t b = 0, e = u.size();
    while (left && b < e && stripped(u[b]))
        ++b;
    while (right && e > b && stripped(u[e - 1]))
        --e;
    return utf8::encode(u.substr(b, e - b));
}

Array splitString(const std::string &s, const Value *sep, int64_t maxSplit)
{
    Array out;
    if (!sep || sep->isNone()) {
        const std::u32string u = utf8::decode(s);
        size_t i = 0;
        int64_t splits = 0;
        while (i < u.size()) {
            while (i < u.size() && isPySpace(u[i]))
                ++i;
            if (i >= u.size())
                break;
            if (maxSplit >= 0 && splits >= maxSplit) {
                size_t e = u.size();
                while (e > i && isPySpace(u[e - 1]))
                    --e;
                out.emplace_back(utf8::encode(u.substr(i, e - i)));
                break;
            }
            size_t j = i;
            while (j < u.size() && !isPySpace(u[j]))
                ++j;
            out.emplace_back(utf8::encode(u.substr(i, j - i)));
            ++splits;
            i = j;
        }
        return out;
    }
    const std::string &d = sep->str();
    if (d.empty())
        throw std::runtime_error("empty separator");
    size_t start = 0;
    int64_t splits = 0;
    while (true) {
        const size_t pos = maxSplit >= 0 && splits >= maxSplit ? std::string::npos : s.find(d, start);
        if (pos == std::string::npos) {
            out.emplace_back(s.substr(start));
            break;
        }
        out.emplace_back(s.substr(start, pos - start));
        start = pos + d.size();
        ++splits;
    }
    return out;
}

// The size replace() will produce, computed without building it.
size_t replacedSize(const std::string &s, const std::string &from, const std::string &to, int64_t count)
{
    size_t hits = 0;
    if (from.empty()) {
        hits = utf8::decode(s).size() + 1;
    } else {
        for (size_t pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + from.size()))
            ++hits;
    }
    if (count >= 0)
        hits = std::min(hits, static_cast<size_t>(count));
    return addSize(s.size() - hits * from.size(), mulSize(hits, to.size()));
}

std::string replace(const std::string &s, const std::string &from, const std::string &to, int64_t count)
{
    std::string out;
    size_t start = 0;
    int64_t done = 0;
    if (from.empty()) {
        // Python inserts `to` between characters.
        const Array chars = iterate(Value(s));
        for (const auto &c : chars) {
            if (count < 0 || done < count) {
                out += to;
                ++done;
            }
            out += c.str();
        }
        if (count < 0 || done < count)
            out += to;
        return out;
    }
    while (count < 0 || done < count) {
        const size_t pos = s.find(from, start);
        if (pos == std::string::npos)
            break;
        out.append(s, start, pos - start);
        out += to;
        start = pos + from.size();
        ++done;
    }
    out.append(s, start);
    return out;
}

std::string capitalize(const std::string &s)
{
    if (s.empty())
        return s;
    size_t pos = 0;
    const char32_t first = utf8::next(s, pos);
    return unicode::upper(utf8::encode(first)) + unicode::lower(s.substr(pos));
}

std::string title(const std::string &s)
{
    std::string out;
    bool previousCased = false;
    for (size_t pos = 0; pos < s.size();) {
        const char32_t c = utf8::next(s, pos);
        const std::string ch = utf8::encode(c);
        const bool cased = u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_CASED);
        out += cased ? (previousCased ? unicode::lower(ch) : unicode::upper(ch)) : ch;
        previousCased = cased;
    }
    return out;
}

int64_t lengthOf(const Value &v)
{
    if (v.isString())
        return static_cast<int64_t>(utf8::decode(v.str()).size());
    if (v.isArray())
        return static_cast<int64_t>(v.array().size());
    if (v.isObject())
        return static_cast<int64_t>(v.object().entries.size());
    if (v.isUndefined())
        return 0;
    throw std::runtime_error("object of type '" + v.typeName() + "' has no len()");
}

Value boundMethod(const std::string &name, std::function<Value(Interpreter &, Arguments &)> fn)
{
    auto c = std::make_shared<Callable>();
    c->name = name;
    c->call = std::move(fn);
    return Value(std::move(c));
}

Value attribute(const Value &v, const std::string &path)
{
    // Dotted attribute paths like "function.name" (map/selectattr/sort/join).
    Value current = v;
    size_t start = 0;
    while (true) {
        const size_t dot = path.find('.', start);
        const std::string part =
            path.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        if (current.isObject()) {
            const Value *found = current.object().find(part);
            current = found ? *found : Value(Undefined{part});
        } else if (current.isArray() && !part.empty() && std::all_of(part.begin(), part.end(), ::isdigit)) {
            const size_t i = std::stoul(part);
            current = i < current.array().size() ? current.array()[i] : Value(Undefined{part});
        } else {
            return Value(Undefined{part});
        }
        if (dot == std::string::npos)
            return current;
        start = dot + 1;
    }
}

std::string htmlEscape(const std::string &s)
{
    std::string out;
    for (char c : s) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&#34;";
            break;
        case '\'':
            out += "&#39;";
            break;
        default:
            out.push_back(c);
        }
    }
    return out;
}

// Arguments after the first `skip` positional ones, for filters and tests applied by name.
Arguments tail(const Arguments &args, size_t skip)
{
    Arguments rest;
    for (size_t i = skip; i < args.positional.size(); ++i)
        rest.positional.push_back(args.positional[i]);
    rest.named = args.named;
    return rest;
}

} // namespace

Value Interpreter::global(const std::string &name)
{
    if (name == "range") {
        return boundMethod(name, [](Interpreter &interp, Arguments &args) -> Value {
            int64_t start = 0, stop = 0, stride = 1;
            if (args.positional.size() == 1) {
                stop = args.positional[0].integer();
            } else if (args.positional.size() >= 2) {
                start = args.positional[0].integer();
                stop = args.positional[1].integer();
                if (args.positional.size() >= 3)
                    stride = args.positional[2].integer();
            }
            if (stride == 0)
                throw std::runtime_error("range() arg 3 must not be zero");
            // A span that overflows int64 holds more items than any limit allows.
            int64_t span = 0;
            const bool huge = stride > 0 ? __builtin_sub_overflow(stop, start, &span)
                                         : __builtin_sub_overflow(start, stop, &span);
            const uint64_t absStride =
                stride > 0 ? static_cast<uint64_t>(stride) : 0 - static_cast<uint64_t>(stride);
            const uint64_t count = huge        ? UINT64_MAX
                                   : span <= 0 ? 0
                                               : (static_cast<uint64_t>(span) - 1) / absStride + 1;
            if (count > interp.limits.maxSteps) {
                throw std::runtime_error("range() of more than " + std::to_string(interp.limits.maxSteps) +
                                         " items exceeds the template's work limit");
            }
            interp.reserve(mulSize(static_cast<size_t>(count), sizeof(Value)), interp.currentLine);
            Array items;
            items.reserve(static_cast<size_t>(count));
            for (uint64_t i = 0; i < count; ++i)
                items.emplace_back(start + static_cast<int64_t>(i) * stride);
            return Value(std::move(items));
        });
    }
    if (name == "namespace" || name == "dict") {
        const bool ns = name == "namespace";
        return boundMethod(name, [ns](Interpreter &, Arguments &args) -> Value {
            auto o = std::make_shared<Object>();
            o->isNamespace = ns;
            for (const auto &p : args.positional) {
                if (p.isObject()) {
                    for (const auto &[k, v] : p.object().entries)
                        o->set(k, v);
                }
            }
            for (const auto &[k, v] : args.named)
                o->set(k, v);
            return Value(std::move(o));
        });
    }
    if (name == "raise_exception") {
        return boundMethod(name, [](Interpreter &interp, Arguments &args) -> Value {
            const Value *message = args.get(0, "message");
            interp.fail(interp.currentLine, message ? toStr(*message) : "raise_exception() called");
        });
    }
    if (name == "strftime_now") {
        return boundMethod(name, [](Interpreter &, Arguments &args) -> Value {
            const Value *format = args.get(0, "format");
            if (!format || !format->isString())
                throw std::runtime_error("strftime_now() needs a format string");
            const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
            std::tm local{};
            localtime_r(&now, &local);
            char buffer[256];
            const size_t n = std::strftime(buffer, sizeof buffer, format->str().c_str(), &local);
            return Value(std::string(buffer, n));
        });
    }
    return Value(Undefined{name});
}

Value Interpreter::getAttr(const Value &object, const std::string &name, int line)
{
    if (object.isUndefined())
        fail(line, "'" + std::get<Undefined>(object.v).name + "' is undefined");
    if (object.isString()) {
        const std::string s = object.str();
        auto method = [&](auto fn) { return boundMethod(name, fn); };
        if (name == "startswith" || name == "endswith") {
            const bool starts = name == "startswith";
            return method([s, starts](Interpreter &, Arguments &args) -> Value {
                const Value *arg = args.get(0, nullptr);
                if (!arg)
                    throw std::runtime_error("startswith/endswith need an argument");
                Array options = arg->isArray() ? arg->array() : Array{*arg};
                for (const auto &o : options) {
                    if (!o.isString())
                        throw std::runtime_error("startswith/endswith need strings");
                    if (starts ? s.starts_with(o.str()) : s.ends_with(o.str()))
                        return Value(true);
                }
                return Value(false);
            });
        }
        if (name == "split" || name == "rsplit") {
            return method([s](Interpreter &, Arguments &args) -> Value {
                const Value *max = args.get(1, "maxsplit");
                return Value(splitString(s, args.get(0, "sep"), max ? max->integer() : -1));
            });
        }
        if (name == "strip" || name == "lstrip" || name == "rstrip") {
            const bool left = name != "rstrip", right = name != "lstrip";
            return method([s, left, right](Interpreter &, Arguments &args) -> Value {
                return Value(strip(s, args.get(0, "chars"), left, right));
            });
        }
        if (name == "replace") {
            return method([s](Interpreter &interp, Arguments &args) -> Value {
                const Value *from = args.get(0, "old"), *to = args.get(1, "new"),
                            *count = args.get(2, "count");
                if (!from || !to || !from->isString() || !to->isString())
                    throw std::runtime_error("replace() needs two strings");
                const int64_t limit = count ? count->integer() : -1;
                interp.reserve(replacedSize(s, from->str(), to->str(), limit), interp.currentLine);
                return Value(replace(s, from->str(), to->str(), limit));
            });
        }
        if (name == "upper")
            return method([s](Interpreter &, Arguments &) -> Value { return Value(unicode::upper(s)); });
        if (name == "lower")
            return method([s](Interpreter &, Arguments &) -> Value { return Value(unicode::lower(s)); });
        if (name == "title")
            return method([s](Interpreter &, Arguments &) -> Value { return Value(title(s)); });
        if (name == "capitalize")
            return method([s](Interpreter &, Arguments &) -> Value { return Value(capitalize(s)); });
        if (name == "splitlines") {
            return method([s](Interpreter &, Arguments &) -> Value {
                Array lines;
                size_t start = 0;
                for (size_t i = 0; i < s.size(); ++i) {
                    if (s[i] == '\n' || s[i] == '\r') {
                        lines.emplace_back(s.substr(start, i - start));
                        if (s[i] == '\r' && i + 1 < s.size() && s[i + 1] == '\n')
                            ++i;
                        start = i + 1;
                    }
                }
                if (start < s.size())
                    lines.emplace_back(s.substr(start));
                return Value(std::move(lines));
            });
        }
        if (name == "find" || name == "rfind" || name == "count" || name == "index") {
            return method([s, name](Interpreter &, Arguments &args) -> Value {
                const Value *sub = args.get(0, nullptr);
                if (!sub || !sub->isString())
                    throw std::runtime_error(name + "() needs a string");
                const std::string &t = sub->str();
                if (name == "count") {
                    if (t.empty())
                        return Value(lengthOf(Value(s)) + 1);
                    int64_t n = 0;
                    for (size_t p = s.find(t); p != std::string::npos; p = s.find(t, p + t.size()))
                        ++n;
                    return Value(n);
                }
                const size_t p = name == "rfind" ? s.rfind(t) : s.find(t);
                if (p == std::string::npos) {
                    if (name == "index")
                        throw std::runtime_error("substring not found");
                    return Value(-1);
                }
                return Value(lengthOf(Value(s.substr(0, p))));
            });
        }
        if (name == "join") {
            return method([s](Interpreter &, Arguments &args) -> Value {
                const Value *items = args.get(0, nullptr);
                std::string out;
                bool first = true;
                for (const auto &item : items ? iterate(*items) : Array{}) {
                    if (!first)
                        out += s;
                    first = false;
                    out += toStr(item);
                }
                return Value(std::move(out));
            });
        }
        if (name == "isdigit" || name == "isalpha" || name == "isspace" || name == "isupper" ||
            name == "islower") {
            return method([s, name](Interpreter &, Arguments &) -> Value {
                if (s.empty())
                    return Value(false);
                for (char32_t c : utf8::decode(s)) {
                    const auto cp = static_cast<UChar32>(c);
                    const bool ok = name == "isdigit"   ? u_isdigit(cp)
                                    : name == "isalpha" ? u_isalpha(cp)
                                    : name == "isspace" ? isPySpace(c)
                                    : name == "isupper" ? !u_islower(cp)
                                                        : !u_isupper(cp);
                    if (!ok)
                        return Value(false);
                }
                if (name == "isupper")
                    return Value(unicode::upper(s) == s && unicode::lower(s) != s);
                if (name == "islower")
                    return Value(unicode::lower(s) == s && unicode::upper(s) != s);
                return Value(true);
            });
        }
        return Value(Undefined{name});
    }
    if (object.isObject()) {
        const Object &o = object.object();
        if (!o.isNamespace) {
            if (name == "get") {
                return boundMethod(name, [object](Interpreter &, Arguments &args) -> Value {
                    const Value *key = args.get(0, nullptr);
                    const Value *fallback = args.get(1, "default");
                    if (key && key->isString()) {
                        if (const Value *v = object.object().find(key->str()))
                            return *v;
                    }
                    return fallback ? *fallback : Value(nullptr);
                });
            }
            if (name == "items" || name == "keys" || name == "values") {
                return boundMethod(name, [object, name](Interpreter &, Arguments &) -> Value {
                    Array out;
                    for (const auto &[k, v] : object.object().entries) {
                        if (name == "items")
                            out.emplace_back(Array{Value(k), v});
                        else if (name == "keys")
                            out.emplace_back(k);
                        else
                            out.push_back(v);
                    }
                    return Value(std::move(out));
                });
            }
        }
        if (const Value *v = o.find(name))
            return *v;
        return Value(Undefined{name});
    }
    return Value(Undefined{name});
}

bool Interpreter::applyTest(const std::string &name, const Value &v, Arguments &args, int line)
{
    const Value *arg = args.get(0, nullptr);
    auto need = [&]() -> const Value & {
        if (!arg)
            fail(line, "test '" + name + "' needs an argument");
        return *arg;
    };
    try {
        if (name == "defined")
            return !v.isUndefined();
        if (name == "undefined")
            return v.isUndefined();
        if (name == "none")
            return v.isNone();
        if (name == "boolean")
            return v.isBool();
        if (name == "true")
            return v.isBool() && std::get<bool>(v.v);
        if (name == "false")
            return v.isBool() && !std::get<bool>(v.v);
        if (name == "integer")
            return v.isInt();
        if (name == "float")
            return v.isFloat();
        if (name == "number")
            return v.isNumber();
        if (name == "string")
            return v.isString();
        if (name == "mapping")
            return v.isObject();
        if (name == "iterable")
            return v.isString() || v.isArray() || v.isObject() || v.isUndefined();
        if (name == "sequence")
            return v.isString() || v.isArray() || v.isObject() || v.isUndefined();
        if (name == "callable")
            return v.isCallable();
        if (name == "equalto" || name == "eq" || name == "==")
            return equals(v, need());
        if (name == "ne" || name == "!=")
            return !equals(v, need());
        if (name == "lt" || name == "lessthan" || name == "<")
            return compare(v, need()) < 0;
        if (name == "le" || name == "<=")
            return compare(v, need()) <= 0;
        if (name == "gt" || name == "greaterthan" || name == ">")
            return compare(v, need()) > 0;
        if (name == "ge" || name == ">=")
            return compare(v, need()) >= 0;
        if (name == "sameas") {
            const Value &o = need();
            if (v.v.index() != o.v.index())
                return false;
            if (v.isArray())
                return &v.array() == &o.array();
            if (v.isObject())
                return &v.object() == &o.object();
            return equals(v, o);
        }
        if (name == "in") {
            const Value &container = need();
            if (container.isString())
                return v.isString() && container.str().find(v.str()) != std::string::npos;
            if (container.isObject())
                return v.isString() && container.object().find(v.str());
            for (const auto &item : iterate(container)) {
                if (equals(item, v))
                    return true;
            }
            return false;
        }
        if (name == "even")
            return v.integer() % 2 == 0;
        if (name == "odd")
            return v.integer() % 2 != 0;
        if (name == "divisibleby")
            return need().integer() != 0 && floorModInt(v.integer(), need().integer()) == 0;
        if (name == "lower")
            return v.isString() && unicode::lower(v.str()) == v.str();
        if (name == "upper")
            return v.isString() && unicode::upper(v.str()) == v.str();
        if (name == "escaped")
            return false;
    } catch (const ChatTemplateError &) {
        throw;
    } catch (const std::exception &e) {
        fail(line, e.what());
    }
    fail(line, "unknown test '" + name + "'");
}

Value Interpreter::applyFilter(const std::string &name, Value v, Arguments &args, int line)
{
    const Value *a0 = args.get(0, nullptr);
    try {
        if (name == "safe" || (name == "string" && v.isString()))
            return v;
        if (name == "string")
            return Value(toStr(v));
        if (name == "trim") {
            return Value(strip(toStr(v), args.get(0, "chars"), true, true));
        }
        if (name == "tojson") {
            const Value *indent = args.get(0, "indent");
            const Value *sortKeys = args.get(99, "sort_keys");
            std::optional<int> ind;
            if (indent && !indent->isNone())
                ind = static_cast<int>(indent->integer());
            if (v.isUndefined())
                fail(line, "'" + std::get<Undefined>(v.v).name + "' is undefined");
            std::string out = toJson(v, ind, sortKeys && sortKeys->truthy());
            reserve(out.size(), line);
            return Value(std::move(out));
        }
        if (name == "length" || name == "count")
            return Value(lengthOf(v));
        if (name == "upper")
            return Value(unicode::upper(toStr(v)));
        if (name == "lower")
            return Value(unicode::lower(toStr(v)));
        if (name == "capitalize")
            return Value(capitalize(toStr(v)));
        if (name == "title")
            return Value(title(toStr(v)));
        if (name == "default" || name == "d") {
            const Value *fallback = args.get(0, "default_value");
            const Value *boolean = args.get(1, "boolean");
            const bool useFallback = boolean && boolean->truthy() ? !v.truthy() : v.isUndefined();
            return useFallback ? (fallback ? *fallback : Value(std::string())) : v;
        }
        if (name == "join") {
            const Value *sep = args.get(0, "d");
            const Value *attr = args.get(1, "attribute");
            const std::string separator = sep ? toStr(*sep) : std::string();
            std::vector<std::string> parts;
            size_t total = 0;
            for (const auto &item : iterate(v, *this, line)) {
                parts.push_back(toStr(attr ? attribute(item, toStr(*attr)) : item));
                total = addSize(total, addSize(parts.back().size(), parts.size() > 1 ? separator.size() : 0));
                checkSize(total, line);
            }
            reserve(total, line);
            std::string out;
            out.reserve(total);
            for (size_t i = 0; i < parts.size(); ++i) {
                if (i > 0)
                    out += separator;
                out += parts[i];
            }
            return Value(std::move(out));
        }
        if (name == "first" || name == "last") {
            const Array items = iterate(v, *this, line);
            if (items.empty())
                return Value(Undefined{name});
            return name == "first" ? items.front() : items.back();
        }
        if (name == "replace") {
            const Value *from = args.get(0, "old"), *to = args.get(1, "new"), *count = args.get(2, "count");
            if (!from || !to)
                fail(line, "replace needs two arguments");
            const std::string subject = toStr(v), old = toStr(*from), replacement = toStr(*to);
            const int64_t limit = count && !count->isNone() ? count->integer() : -1;
            reserve(replacedSize(subject, old, replacement, limit), line);
            return Value(replace(subject, old, replacement, limit));
        }
        if (name == "int") {
            const Value *fallback = args.get(0, "default");
            if (v.isInt())
                return v;
            if (v.isFloat() || v.isBool())
                return Value(v.integer());
            if (v.isString()) {
                try {
                    size_t used = 0;
                    const std::string s = strip(v.str(), nullptr, true, true);
                    const long long n = std::stoll(s, &used, 10);
                    if (used == s.size())
                        return Value(static_cast<int64_t>(n));
                    const double f = std::stod(s, &used);
                    if (used == s.size())
                        return Value(static_cast<int64_t>(f));
                } catch (const std::exception &) {
                }
            }
            return fallback ? *fallback : Value(0);
        }
        if (name == "float") {
            const Value *fallback = args.get(0, "default");
            if (v.isNumber())
                return Value(v.number());
            if (v.isString()) {
                try {
                    size_t used = 0;
                    const std::string s = strip(v.str(), nullptr, true, true);
                    const double f = std::stod(s, &used);
                    if (used == s.size())
                        return Value(f);
                } catch (const std::exception &) {
                }
            }
            return fallback ? *fallback : Value(0.0);
        }
        if (name == "abs") {
            if (v.isInt()) {
                const int64_t x = std::get<int64_t>(v.v);
                return Value(x < 0 ? subInt(0, x) : x);
            }
            return Value(std::fabs(v.number()));
        }
        if (name == "round") {
            const Value *precision = args.get(0, "precision");
            const double scale = std::pow(10.0, precision ? static_cast<double>(precision->integer()) : 0.0);
            return Value(std::round(v.number() * scale) / scale);
        }
        if (name == "list")
            return Value(iterate(v, *this, line));
        if (name == "items") {
            if (v.isUndefined())
                return Value(Array{});
            if (!v.isObject())
                fail(line, "items filter needs a mapping");
            Array out;
            for (const auto &[k, item] : v.object().entries)
                out.emplace_back(Array{Value(k), item});
            return Value(std::move(out));
        }
        if (name == "dictsort") {
            if (!v.isObject())
                fail(line, "dictsort needs a mapping");
            auto entries = v.object().entries;
            std::stable_sort(entries.begin(), entries.end(), [](const auto &x, const auto &y) {
                return unicode::lower(x.first) < unicode::lower(y.first);
            });
            Array out;
            for (const auto &[k, item] : entries)
                out.emplace_back(Array{Value(k), item});
            return Value(std::move(out));
        }
        if (name == "reverse") {
            if (v.isString()) {
                std::u32string u = utf8::decode(v.str());
                std::reverse(u.begin(), u.end());
                return Value(utf8::encode(u));
            }
            Array items = iterate(v, *this, line);
            std::reverse(items.begin(), items.end());
            return Value(std::move(items));
        }
        if (name == "unique") {
            Array out;
            for (const auto &item : iterate(v, *this, line)) {
                steps += out.size(); // one comparison per kept item
                step(line);
                if (std::none_of(out.begin(), out.end(), [&](const Value &o) { return equals(o, item); }))
                    out.push_back(item);
            }
            return Value(std::move(out));
        }
        if (name == "sort") {
            const Value *reverse = args.get(0, "reverse");
            const Value *attr = args.get(2, "attribute");
            Array items = iterate(v, *this, line);
            auto key = [&](const Value &x) {
                Value k = attr ? attribute(x, toStr(*attr)) : x;
                return k.isString() ? Value(unicode::lower(k.str())) : k;
            };
            std::stable_sort(items.begin(), items.end(),
                             [&](const Value &x, const Value &y) { return compare(key(x), key(y)) < 0; });
            if (reverse && reverse->truthy())
                std::reverse(items.begin(), items.end());
            return Value(std::move(items));
        }
        if (name == "sum") {
            const Value *attr = args.get(0, "attribute");
            const Value *start = args.get(1, "start");
            Value total = start ? *start : Value(0);
            for (const auto &item : iterate(v, *this, line)) {
                const Value x = attr ? attribute(item, toStr(*attr)) : item;
                total = (total.isInt() && x.isInt()) ? Value(addInt(total.integer(), x.integer()))
                                                     : Value(total.number() + x.number());
            }
            return total;
        }
        if (name == "min" || name == "max") {
            const Array items = iterate(v, *this, line);
            if (items.empty())
                return Value(Undefined{name});
            Value best = items.front();
            for (const auto &item : items) {
                const int c = compare(item, best);
                if (name == "min" ? c < 0 : c > 0)
                    best = item;
            }
            return best;
        }
        if (name == "map") {
            Array out;
            const Value *attr = args.get(99, "attribute");
            if (attr) {
                const Value *fallback = args.get(99, "default");
                for (const auto &item : iterate(v, *this, line)) {
                    Value x = attribute(item, toStr(*attr));
                    out.push_back(x.isUndefined() && fallback ? *fallback : x);
                }
                return Value(std::move(out));
            }
            if (!a0 || !a0->isString())
                fail(line, "map needs a filter name or attribute=");
            Arguments rest = tail(args, 1);
            for (const auto &item : iterate(v, *this, line))
                out.push_back(applyFilter(a0->str(), item, rest, line));
            return Value(std::move(out));
        }
        if (name == "select" || name == "reject" || name == "selectattr" || name == "rejectattr") {
            const bool byAttr = name == "selectattr" || name == "rejectattr";
            const bool keep = name == "select" || name == "selectattr";
            const size_t testIndex = byAttr ? 1 : 0;
            const Value *test = args.get(testIndex, nullptr);
            Arguments rest = tail(args, testIndex + 1);
            Array out;
            for (const auto &item : iterate(v, *this, line)) {
                const Value subject = byAttr ? attribute(item, toStr(*a0)) : item;
                const bool pass = test ? applyTest(toStr(*test), subject, rest, line) : subject.truthy();
                if (pass == keep)
                    out.push_back(item);
            }
            return Value(std::move(out));
        }
        if (name == "escape" || name == "e" || name == "forceescape")
            return Value(htmlEscape(toStr(v)));
        if (name == "indent") {
            const Value *width = args.get(0, "width");
            const Value *first = args.get(1, "first");
            const Value *blank = args.get(2, "blank");
            const int64_t padWidth = width && !width->isString() ? width->integer() : 4;
            if (padWidth < 0)
                fail(line, "indent width must not be negative");
            reserve(static_cast<size_t>(padWidth), line);
            const std::string pad =
                width && width->isString() ? width->str() : std::string(static_cast<size_t>(padWidth), ' ');
            const std::string s = toStr(v);
            const auto lines = static_cast<size_t>(std::count(s.begin(), s.end(), '\n')) + 1;
            reserve(addSize(s.size(), mulSize(lines, pad.size())), line);
            std::string out;
            size_t start = 0;
            bool firstLine = true;
            while (start <= s.size()) {
                const size_t nl = s.find('\n', start);
                const std::string lineText =
                    s.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
                const bool indentIt = firstLine ? (first && first->truthy())
                                                : (!lineText.empty() || (blank && blank->truthy()));
                if (indentIt)
                    out += pad;
                out += lineText;
                if (nl == std::string::npos)
                    break;
                out += '\n';
                start = nl + 1;
                firstLine = false;
            }
            return Value(std::move(out));
        }
        if (name == "wordcount")
            return Value(static_cast<int64_t>(splitString(toStr(v), nullptr, -1).size()));
        if (name == "batch") {
            const int64_t size = a0 ? a0->integer() : 1;
            if (size <= 0)
                fail(line, "batch size must be positive");
            Array out, current;
            for (const auto &item : iterate(v, *this, line)) {
                current.push_back(item);
                if (static_cast<int64_t>(current.size()) == size) {
                    out.emplace_back(std::move(current));
                    current.clear();
                }
            }
            if (!current.empty())
                out.emplace_back(std::move(current));
            return Value(std::move(out));
        }
    } catch (const ChatTemplateError &) {
        throw;
    } catch (const std::exception &e) {
        fail(line, e.what());
    }
    fail(line, "unknown filter '" + name + "'");
}

} // namespace quelton::ml::jinja
