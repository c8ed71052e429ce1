#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace quelton::ml::jinja {

struct Value;
struct Interpreter;

using Array = std::vector<Value>;

// An insertion-ordered mapping (the order Python dicts keep). Namespaces and loop objects
// are objects too; only namespaces may be assigned to (`set ns.x = …`).
struct Object
{
    std::vector<std::pair<std::string, Value>> entries;
    bool isNamespace = false;

    const Value *find(const std::string &key) const;
    void set(const std::string &key, Value value);
};

struct Arguments
{
    std::vector<Value> positional;
    std::vector<std::pair<std::string, Value>> named;

    const Value *get(size_t index, const char *name) const;
};

struct Callable
{
    std::string name;
    std::function<Value(Interpreter &, Arguments &)> call;
};

struct Undefined
{
    std::string name; // what was looked up, for error messages
};

// A template value: the JSON types plus undefined, callables, and int/float kept apart as
// Python does.
struct Value
{
    using Storage = std::variant<Undefined, std::nullptr_t, bool, int64_t, double, std::string,
                                 std::shared_ptr<Array>, std::shared_ptr<Object>, std::shared_ptr<Callable>>;
    Storage v;

    Value() : v(Undefined{}) {}
    Value(Undefined u) : v(std::move(u)) {}
    Value(std::nullptr_t) : v(nullptr) {}
    Value(bool b) : v(b) {}
    Value(int i) : v(static_cast<int64_t>(i)) {}
    Value(int64_t i) : v(i) {}
    Value(double f) : v(f) {}
    Value(std::string s) : v(std::move(s)) {}
    Value(const char *s) : v(std::string(s)) {}
    Value(Array a) : v(std::make_shared<Array>(std::move(a))) {}
    Value(std::shared_ptr<Array> a) : v(std::move(a)) {}
    Value(std::shared_ptr<Object> o) : v(std::move(o)) {}
    Value(std::shared_ptr<Callable> c) : v(std::move(c)) {}

    bool isUndefined() const { return std::holds_alternative<Undefined>(v); }
    bool isNone() const { return std::holds_alternative<std::nullptr_t>(v); }
    bool isBool() const { return std::holds_alternative<bool>(v); }
    bool isInt() const { return std::holds_alternative<int64_t>(v); }
    bool isFloat() const { return std::holds_alternative<double>(v); }
    bool isNumber() const { return isInt() || isFloat() || isBool(); }
    bool isString() const { return std::holds_alternative<std::string>(v); }
    bool isArray() const { return std::holds_alternative<std::shared_ptr<Array>>(v); }
    bool isObject() const { return std::holds_alternative<std::shared_ptr<Object>>(v); }
    bool isCallable() const { return std::holds_alternative<std::shared_ptr<Callable>>(v); }

    const std::string &str() const { return std::get<std::string>(v); }
    const Array &array() const { return *std::get<std::shared_ptr<Array>>(v); }
    const Object &object() const { return *std::get<std::shared_ptr<Object>>(v); }
    Object &mutableObject() const { return *std::get<std::shared_ptr<Object>>(v); }
    const Callable &callable() const { return *std::get<std::shared_ptr<Callable>>(v); }
    double number() const;
    int64_t integer() const;

    bool truthy() const;
    std::string typeName() const;

    static Value fromJson(const nlohmann::ordered_json &json);
    static Value makeObject(std::vector<std::pair<std::string, Value>> entries = {});
};

// Python's str() and repr() of a value.
std::string toStr(const Value &value);
std::string toRepr(const Value &value);
std::string pythonFloat(double f);

// json.dumps(value, ensure_ascii=False, indent=indent); throws std::runtime_error for
// values JSON cannot hold.
std::string toJson(const Value &value, std::optional<int> indent, bool sortKeys = false);

bool equals(const Value &a, const Value &b);
// Python ordering; throws std::runtime_error when the two cannot be ordered.
int compare(const Value &a, const Value &b);

} // namespace quelton::ml::jinja
