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
    [[noreturn]] void fail(int line, const std::string &message) const;

    // Builtins (filters, tests, methods); in JinjaBuiltins.cpp.
    Value applyFilter(const std::string &name, Value operand, Arguments &args, int line);
    bool applyTest(const std::string &name, const Value &operand, Arguments &args, int line);
    Value getAttr(const Value &object, const std::string &name, int line);
    Value global(const std::string &name);

    const ChatTemplate::Limits &limits;
    uint64_t steps = 0;
    int depth = 0;
    int currentLine = 0;
    std::shared_ptr<Scope> root;

private:
    Flow renderStmt(const Stmt &s, std::string &out, const std::shared_ptr<Scope> &scope);
    Flow renderFor(const Stmt &s, std::string &out, const std::shared_ptr<Scope> &scope);
    Value makeMacro(const Stmt &s, const std::shared_ptr<Scope> &scope);
    Value evalBinary(const Expr &e, const Value &a, const Value &b);
    Value evalSlice(const Expr &e, const std::shared_ptr<Scope> &scope);
    Value evalItem(const Value &object, const Value &key, int line);
    Arguments evalArgs(const CallArgs &args, const std::shared_ptr<Scope> &scope);
    void assign(const std::vector<std::string> &targets, const Value &value, Scope &scope, int line);
};

// Iterates a value the Python way: list items, dict keys, string characters; undefined is
// empty. Throws for values that cannot be iterated.
Array iterate(const Value &value);
void append(std::string &out, const std::string &text, const Interpreter &interp, int line);

} // namespace quelton::ml::jinja
