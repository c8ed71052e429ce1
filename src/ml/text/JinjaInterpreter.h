#pragma once

#include "ml/text/ChatTemplate.h"
#include "ml/text/JinjaAst.h"

#include <memory>
#include <string>
#include <unordered_map>

namespace quelton::ml::jinja {

// Variables of one block level; lookups walk to the parents.
struct Scope
{
    std::unordered_map<std::string, Value> vars;
    std::shared_ptr<Scope> parent;

    const Value *lookup(const std::string &name) const;
};

// Renders a parsed template once. Every evaluation step and output byte is counted
// against the limits.
struct Interpreter
{
    enum class Flow
    {
        Normal,
        Break,
        Continue
    };

    Interpreter(const ChatTemplate::Limits &limits, const nlohmann::ordered_json &context);

    std::string render(const Body &body);

    Flow renderBody(const Body &body, std::string &out, const std::shared_ptr<Scope> &scope);
    Value eval(const Expr &e, const std::shared_ptr<Scope> &scope);
    Value callValue(const Value &callee, Arguments &args, int line);

    void step(int line);
    void checkSize(size_t bytes, int line) const;
    // Accounts for a string or list of `bytes` about to be built: fails before the allocation
    // when it exceeds one value's size or the render's allocation budget, and charges steps.
    void reserve(size_t bytes, int line);
    // Fails when `value` nests deeper than the depth limit or holds `container`; bounds every
    // value a namespace keeps, so printing, comparing and freeing values never recurse
    // without bound.
    void checkStorable(const Value &value, const Object &container, int line);

    // One level of evaluation nesting (statement, expression or macro call) for its scope.
    struct Nesting
    {
        Nesting(Interpreter &interp, int line, const char *what = "template evaluation");
        ~Nesting();
        Nesting(const Nesting &) = delete;
        Nesting &operator=(const Nesting &) = delete;
        Interpreter &interp;
    };
    [[noreturn]] void fail(int line, const std::string &message) const;

    // Builtins (filters, tests, methods); in JinjaBuiltins.cpp.
    Value applyFilter(const std::string &name, Value operand, Arguments &args, int line);
    bool applyTest(const std::string &name, const Value &operand, Arguments &args, int line);
    Value getAttr(const Value &object, const std::string &name, int line);
    Value global(const std::string &name);

    const ChatTemplate::Limits &limits;
    uint64_t steps = 0;
    size_t allocatedBytes = 0;
    int depth = 0;
    int currentLine = 0;
    std::shared_ptr<Scope> root;

private:
    Flow renderStmt(const Stmt &s, std::string &out, const std::shared_ptr<Scope> &scope);
    Flow renderFor(const Stmt &s, std::string &out, const std::shared_ptr<Scope> &scope);
    Value makeMacro(const Stmt &s, const std::shared_ptr<Scope> &scope);
    Value evalBinary(const Expr &e, const Value &a, const Value &b);
    Value binaryOp(const std::string &op, const Value &a, const Value &b, int line);
    Value evalSlice(const Expr &e, const std::shared_ptr<Scope> &scope);
    Value evalItem(const Value &object, const Value &key, int line);
    Arguments evalArgs(const CallArgs &args, const std::shared_ptr<Scope> &scope);
    void assign(const std::vector<std::string> &targets, const Value &value, Scope &scope, int line);
};

// Iterates a value the Python way: list items, dict keys, string characters; undefined is
// empty. Throws for values that cannot be iterated.
Array iterate(const Value &value);
// The same, charging the copy to `interp`'s budget first.
Array iterate(const Value &value, Interpreter &interp, int line);

// Checked int64 arithmetic: throws std::runtime_error on overflow.
int64_t addInt(int64_t a, int64_t b);
int64_t subInt(int64_t a, int64_t b);
int64_t mulInt(int64_t a, int64_t b);
// Python's floor division and modulo (sign of the divisor); throw on a zero divisor and
// on the one overflowing case, INT64_MIN // -1.
int64_t floorDivInt(int64_t a, int64_t b);
int64_t floorModInt(int64_t a, int64_t b);
// a * b for sizes, saturating at SIZE_MAX so limit checks still fail.
size_t mulSize(size_t a, size_t b);
size_t addSize(size_t a, size_t b);
void append(std::string &out, const std::string &text, const Interpreter &interp, int line);

} // namespace quelton::ml::jinja
