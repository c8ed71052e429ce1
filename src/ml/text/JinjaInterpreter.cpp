#include "ml/text/JinjaInterpreter.h"

#include "ml/text/Utf8.h"

#include <cmath>

namespace quelton::ml::jinja {

const Value *Scope::lookup(const std::string &name) const
{
    for (const Scope *s = this; s; s = s->parent.get()) {
        const auto it = s->vars.find(name);
        if (it != s->vars.end())
            return &it->second;
    }
    return nullptr;
}

Array iterate(const Value &value)
{
    if (value.isArray())
        return value.array();
    if (value.isUndefined())
        return {};
    if (value.isObject()) {
        Array keys;
        for (const auto &[k, v] : value.object().entries)
            keys.emplace_back(k);
        return keys;
    }
    if (value.isString()) {
        Array chars;
        const std::string &s = value.str();
        for (size_t pos = 0; pos < s.size();) {
            const size_t start = pos;
            utf8::next(s, pos);
            chars.emplace_back(s.substr(start, pos - start));
        }
        return chars;
    }
    throw std::runtime_error("'" + value.typeName() + "' object is not iterable");
}

Array iterate(const Value &value, Interpreter &interp, int line)
{
    if (value.isArray())
        interp.reserve(mulSize(value.array().size(), sizeof(Value)), line);
    else if (value.isString())
        interp.reserve(mulSize(value.str().size(), sizeof(Value)), line);
    else if (value.isObject())
        interp.reserve(mulSize(value.object().entries.size(), sizeof(Value)), line);
    return iterate(value);
}

int64_t addInt(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_add_overflow(a, b, &r))
        throw std::runtime_error("integer overflow in " + std::to_string(a) + " + " + std::to_string(b));
    return r;
}

int64_t subInt(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_sub_overflow(a, b, &r))
        throw std::runtime_error("integer overflow in " + std::to_string(a) + " - " + std::to_string(b));
    return r;
}

int64_t mulInt(int64_t a, int64_t b)
{
    int64_t r = 0;
    if (__builtin_mul_overflow(a, b, &r))
        throw std::runtime_error("integer overflow in " + std::to_string(a) + " * " + std::to_string(b));
    return r;
}

int64_t floorDivInt(int64_t x, int64_t y)
{
    if (y == 0)
        throw std::runtime_error("integer division or modulo by zero");
    if (y == -1)
        return subInt(0, x); // x / -1 traps for INT64_MIN
    int64_t q = x / y;
    if ((x % y != 0) && ((x < 0) != (y < 0)))
        --q;
    return q;
}

int64_t floorModInt(int64_t x, int64_t y)
{
    if (y == 0)
        throw std::runtime_error("integer division or modulo by zero");
    if (y == -1)
        return 0; // x % -1 traps for INT64_MIN
    int64_t r = x % y;
    if (r != 0 && ((r < 0) != (y < 0)))
        r += y;
    return r;
}

size_t mulSize(size_t a, size_t b)
{
    size_t r = 0;
    return __builtin_mul_overflow(a, b, &r) ? SIZE_MAX : r;
}

size_t addSize(size_t a, size_t b)
{
    size_t r = 0;
    return __builtin_add_overflow(a, b, &r) ? SIZE_MAX : r;
}

void append(std::string &out, const std::string &text, const Interpreter &interp, int line)
{
    interp.checkSize(out.size() + text.size(), line);
    out += text;
}

Interpreter::Interpreter(const ChatTemplate::Limits &l, const nlohmann::ordered_json &context)
    : limits(l), root(std::make_shared<Scope>())
{
    if (context.is_object()) {
        for (const auto &[key, value] : context.items())
            root->vars[key] = Value::fromJson(value);
    }
}

void Interpreter::step(int line)
{
    if (++steps > limits.maxSteps) {
        fail(line, "template stopped after " + std::to_string(limits.maxSteps) + " steps (endless loop?)");
    }
}

void Interpreter::reserve(size_t bytes, int line)
{
    checkSize(bytes, line);
    allocatedBytes = addSize(allocatedBytes, bytes);
    if (allocatedBytes > limits.maxAllocatedBytes) {
        fail(line, "template allocated more than " + std::to_string(limits.maxAllocatedBytes) + " bytes");
    }
    steps += bytes / ChatTemplate::kBytesPerStep;
    step(line);
}

void Interpreter::checkStorable(const Value &value, const Object &container, int line)
{
    // Iterative walk with an explicit stack: the value may be as deep as the limit allows.
    std::vector<std::pair<const Value *, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        const auto [v, level] = pending.back();
        pending.pop_back();
        step(line);
        if (level > limits.maxDepth)
            fail(line, "value nested deeper than " + std::to_string(limits.maxDepth));
        if (v->isArray()) {
            for (const auto &item : v->array())
                pending.emplace_back(&item, level + 1);
        } else if (v->isObject()) {
            if (&v->object() == &container)
                fail(line, "a namespace cannot hold itself");
            for (const auto &entry : v->object().entries)
                pending.emplace_back(&entry.second, level + 1);
        }
    }
}

Interpreter::Nesting::Nesting(Interpreter &i, int line, const char *what) : interp(i)
{
    if (++interp.depth > interp.limits.maxDepth)
        interp.fail(line,
                    std::string(what) + " nested deeper than " + std::to_string(interp.limits.maxDepth));
}

Interpreter::Nesting::~Nesting()
{
    --interp.depth;
}

void Interpreter::checkSize(size_t bytes, int line) const
{
    if (bytes > limits.maxOutputBytes) {
        fail(line, "template output exceeds " + std::to_string(limits.maxOutputBytes) + " bytes");
    }
}

void Interpreter::fail(int line, const std::string &message) const
{
    throw ChatTemplateError(line, message);
}

std::string Interpreter::render(const Body &body)
{
    std::string out;
    renderBody(body, out, root);
    return out;
}

Interpreter::Flow Interpreter::renderBody(const Body &body, std::string &out,
                                          const std::shared_ptr<Scope> &scope)
{
    for (const auto &s : body) {
        const Flow flow = renderStmt(*s, out, scope);
        if (flow != Flow::Normal)
            return flow;
    }
    return Flow::Normal;
}

void Interpreter::assign(const std::vector<std::string> &targets, const Value &value, Scope &scope, int line)
{
    if (targets.size() == 1) {
        scope.vars[targets.front()] = value;
        return;
    }
    const Array items = iterate(value);
    if (items.size() != targets.size()) {
        fail(line, "cannot unpack " + std::to_string(items.size()) + " values into " +
                       std::to_string(targets.size()) + " names");
    }
    for (size_t i = 0; i < targets.size(); ++i)
        scope.vars[targets[i]] = items[i];
}

Interpreter::Flow Interpreter::renderStmt(const Stmt &s, std::string &out,
                                          const std::shared_ptr<Scope> &scope)
{
    step(s.line);
    const Nesting nesting(*this, s.line);
    currentLine = s.line;
    switch (s.kind) {
    case Stmt::Text:
        append(out, s.text, *this, s.line);
        return Flow::Normal;
    case Stmt::Output: {
        const std::string text = toStr(eval(*s.expr, scope));
        reserve(text.size(), s.line);
        append(out, text, *this, s.line);
        return Flow::Normal;
    }
    case Stmt::If:
        for (const auto &[cond, body] : s.branches) {
            if (eval(*cond, scope).truthy())
                return renderBody(body, out, scope);
        }
        return renderBody(s.elseBody, out, scope);
    case Stmt::For:
        return renderFor(s, out, scope);
    case Stmt::Set:
        if (s.attrTarget) {
            const Value target = eval(*s.attrTarget, scope);
            if (!target.isObject() || !target.object().isNamespace) {
                fail(s.line, "can only set attributes of a namespace");
            }
            const Value value = eval(*s.expr, scope);
            checkStorable(value, target.object(), s.line);
            target.mutableObject().set(s.attr, value);
        } else {
            assign(s.targets, eval(*s.expr, scope), *scope, s.line);
        }
        return Flow::Normal;
    case Stmt::SetBlock: {
        std::string captured;
        renderBody(s.body, captured, scope);
        Value value(std::move(captured));
        for (const auto &f : s.filters) {
            Arguments args = evalArgs(f->args, scope);
            value = applyFilter(f->name, value, args, f->line);
        }
        scope->vars[s.targets.front()] = value;
        return Flow::Normal;
    }
    case Stmt::Macro:
        scope->vars[s.targets.front()] = makeMacro(s, scope);
        return Flow::Normal;
    case Stmt::CallBlock: {
        const Expr &call = *s.expr;
        const Value callee = eval(*call.children.front(), scope);
        Arguments args = evalArgs(call.args, scope);
        auto caller = std::make_shared<Callable>();
        caller->name = "caller";
        const Stmt *stmt = &s;
        auto definingScope = scope;
        caller->call = [stmt, definingScope](Interpreter &interp, Arguments &callerArgs) -> Value {
            auto local = std::make_shared<Scope>();
            local->parent = definingScope;
            for (size_t i = 0; i < stmt->params.size(); ++i) {
                const auto &[name, def] = stmt->params[i];
                const Value *given = callerArgs.get(i, name.c_str());
                local->vars[name] = given ? *given : def ? interp.eval(*def, local) : Value(Undefined{name});
            }
            std::string text;
            interp.renderBody(stmt->body, text, local);
            return Value(std::move(text));
        };
        args.named.emplace_back("caller", Value(std::move(caller)));
        append(out, toStr(callValue(callee, args, s.line)), *this, s.line);
        return Flow::Normal;
    }
    case Stmt::FilterBlock: {
        std::string captured;
        renderBody(s.body, captured, scope);
        Value value(std::move(captured));
        for (const auto &f : s.filters) {
            Arguments args = evalArgs(f->args, scope);
            value = applyFilter(f->name, value, args, f->line);
        }
        append(out, toStr(value), *this, s.line);
        return Flow::Normal;
    }
    case Stmt::Break:
        return Flow::Break;
    case Stmt::Continue:
        return Flow::Continue;
    case Stmt::Scope:
        return renderBody(s.body, out, scope);
    }
    return Flow::Normal;
}

Interpreter::Flow Interpreter::renderFor(const Stmt &s, std::string &out, const std::shared_ptr<Scope> &scope)
{
    Array items;
    try {
        items = iterate(eval(*s.expr, scope), *this, s.line);
    } catch (const ChatTemplateError &) {
        throw;
    } catch (const std::exception &e) {
        fail(s.line, e.what());
    }
    if (s.condition) {
        Array kept;
        for (const auto &item : items) {
            auto probe = std::make_shared<Scope>();
            probe->parent = scope;
            assign(s.targets, item, *probe, s.line);
            if (eval(*s.condition, probe).truthy())
                kept.push_back(item);
        }
        items = std::move(kept);
    }
    if (items.empty()) {
        return renderBody(s.elseBody, out, scope);
    }
    const auto length = static_cast<int64_t>(items.size());
    for (int64_t i = 0; i < length; ++i) {
        step(s.line);
        auto local = std::make_shared<Scope>();
        local->parent = scope;
        assign(s.targets, items[static_cast<size_t>(i)], *local, s.line);
        auto cycle = std::make_shared<Callable>();
        cycle->name = "cycle";
        cycle->call = [i](Interpreter &, Arguments &args) -> Value {
            if (args.positional.empty())
                return Value();
            return args.positional[static_cast<size_t>(i) % args.positional.size()];
        };
        local->vars["loop"] = Value::makeObject({
            {"index", Value(i + 1)},
            {"index0", Value(i)},
            {"revindex", Value(length - i)},
            {"revindex0", Value(length - i - 1)},
            {"first", Value(i == 0)},
            {"last", Value(i == length - 1)},
            {"length", Value(length)},
            {"depth", Value(1)},
            {"depth0", Value(0)},
            {"previtem", i > 0 ? items[static_cast<size_t>(i - 1)] : Value(Undefined{"loop.previtem"})},
            {"nextitem",
             i + 1 < length ? items[static_cast<size_t>(i + 1)] : Value(Undefined{"loop.nextitem"})},
            {"cycle", Value(std::move(cycle))},
        });
        if (renderBody(s.body, out, local) == Flow::Break)
            break;
    }
    return Flow::Normal;
}

Value Interpreter::makeMacro(const Stmt &s, const std::shared_ptr<Scope> &scope)
{
    auto macro = std::make_shared<Callable>();
    macro->name = s.targets.front();
    const Stmt *stmt = &s;
    // Macros see the template's top-level names, not the caller's locals.
    std::weak_ptr<Scope> weakDefining = scope;
    macro->call = [stmt, weakDefining](Interpreter &interp, Arguments &args) -> Value {
        const Nesting nesting(interp, stmt->line, "macro calls");
        auto local = std::make_shared<Scope>();
        auto defining = weakDefining.lock();
        local->parent = defining ? defining : interp.root;
        for (size_t i = 0; i < stmt->params.size(); ++i) {
            const auto &[name, def] = stmt->params[i];
            const Value *given = args.get(i, name.c_str());
            local->vars[name] = given ? *given : def ? interp.eval(*def, local) : Value(Undefined{name});
        }
        for (const auto &[name, value] : args.named) {
            if (name == "caller")
                local->vars["caller"] = value;
        }
        std::string text;
        interp.renderBody(stmt->body, text, local);
        return Value(std::move(text));
    };
    return Value(std::move(macro));
}

Arguments Interpreter::evalArgs(const CallArgs &args, const std::shared_ptr<Scope> &scope)
{
    Arguments out;
    for (const auto &p : args.positional)
        out.positional.push_back(eval(*p, scope));
    for (const auto &[name, p] : args.named)
        out.named.emplace_back(name, eval(*p, scope));
    return out;
}

Value Interpreter::callValue(const Value &callee, Arguments &args, int line)
{
    if (!callee.isCallable()) {
        if (callee.isUndefined())
            fail(line, "'" + std::get<Undefined>(callee.v).name + "' is undefined");
        fail(line, "'" + callee.typeName() + "' object is not callable");
    }
    try {
        return callee.callable().call(*this, args);
    } catch (const ChatTemplateError &) {
        throw;
    } catch (const std::exception &e) {
        fail(line, e.what());
    }
}

Value Interpreter::evalItem(const Value &object, const Value &key, int line)
{
    if (object.isArray() || object.isString()) {
        if (!key.isInt() && !key.isBool()) {
            if (object.isArray())
                return Value(Undefined{"item"});
            return Value(Undefined{"item"});
        }
        if (object.isArray()) {
            const auto &a = object.array();
            int64_t i = key.integer();
            if (i < 0)
                i += static_cast<int64_t>(a.size());
            if (i < 0 || i >= static_cast<int64_t>(a.size()))
                return Value(Undefined{"item"});
            return a[static_cast<size_t>(i)];
        }
        const Array chars = iterate(object, *this, line);
        int64_t i = key.integer();
        if (i < 0)
            i += static_cast<int64_t>(chars.size());
        if (i < 0 || i >= static_cast<int64_t>(chars.size()))
            return Value(Undefined{"item"});
        return chars[static_cast<size_t>(i)];
    }
    if (object.isObject()) {
        const std::string k = key.isString() ? key.str() : toStr(key);
        if (const Value *v = object.object().find(k))
            return *v;
        return Value(Undefined{k});
    }
    if (object.isUndefined())
        fail(line, "'" + std::get<Undefined>(object.v).name + "' is undefined");
    return Value(Undefined{toStr(key)});
}

Value Interpreter::evalSlice(const Expr &e, const std::shared_ptr<Scope> &scope)
{
    const Value object = eval(*e.children[0], scope);
    auto part = [&](size_t i) -> std::optional<int64_t> {
        if (!e.children[i])
            return std::nullopt;
        const Value v = eval(*e.children[i], scope);
        if (v.isNone())
            return std::nullopt;
        return v.integer();
    };
    const auto start = part(1), stop = part(2), stepBy = part(3);
    const int64_t stride = stepBy.value_or(1);
    if (stride == 0)
        fail(e.line, "slice step cannot be zero");
    Array items;
    if (object.isArray() || object.isString())
        items = iterate(object, *this, e.line);
    else if (object.isUndefined())
        fail(e.line, "'" + std::get<Undefined>(object.v).name + "' is undefined");
    else
        fail(e.line, "'" + object.typeName() + "' object is not subscriptable");
    const auto n = static_cast<int64_t>(items.size());
    auto clamp = [&](std::optional<int64_t> v, int64_t def) {
        if (!v)
            return def;
        int64_t x = *v < 0 ? *v + n : *v;
        if (stride > 0)
            return std::clamp<int64_t>(x, 0, n);
        return std::clamp<int64_t>(x, -1, n - 1);
    };
    const int64_t b = clamp(start, stride > 0 ? 0 : n - 1);
    const int64_t end = clamp(stop, stride > 0 ? n : -1);
    Array out;
    for (int64_t i = b; stride > 0 ? i < end : i > end; i += stride)
        out.push_back(items[static_cast<size_t>(i)]);
    if (object.isString()) {
        std::string s;
        for (const auto &c : out)
            s += c.str();
        return Value(std::move(s));
    }
    return Value(std::move(out));
}

Value Interpreter::eval(const Expr &e, const std::shared_ptr<Scope> &scope)
{
    step(e.line);
    const Nesting nesting(*this, e.line);
    switch (e.kind) {
    case Expr::Literal:
        return e.value;
    case Expr::Name:
        if (const Value *v = scope->lookup(e.name))
            return *v;
        return global(e.name);
    case Expr::GetAttr:
        return getAttr(eval(*e.children[0], scope), e.name, e.line);
    case Expr::GetItem:
        return evalItem(eval(*e.children[0], scope), eval(*e.children[1], scope), e.line);
    case Expr::Slice:
        return evalSlice(e, scope);
    case Expr::Call: {
        const Value callee = eval(*e.children[0], scope);
        Arguments args = evalArgs(e.args, scope);
        return callValue(callee, args, e.line);
    }
    case Expr::Filter: {
        Value operand = eval(*e.children[0], scope);
        Arguments args = evalArgs(e.args, scope);
        return applyFilter(e.name, std::move(operand), args, e.line);
    }
    case Expr::Test: {
        const Value operand = eval(*e.children[0], scope);
        Arguments args = evalArgs(e.args, scope);
        return Value(applyTest(e.name, operand, args, e.line) != e.negated);
    }
    case Expr::Neg: {
        const Value v = eval(*e.children[0], scope);
        if (v.isInt()) {
            try {
                return Value(subInt(0, std::get<int64_t>(v.v)));
            } catch (const std::exception &ex) {
                fail(e.line, ex.what());
            }
        }
        if (v.isFloat() || v.isBool())
            return Value(-v.number());
        fail(e.line, "bad operand type for unary -: '" + v.typeName() + "'");
    }
    case Expr::Pos:
        return eval(*e.children[0], scope);
    case Expr::Not:
        return Value(!eval(*e.children[0], scope).truthy());
    case Expr::And: {
        Value a = eval(*e.children[0], scope);
        return a.truthy() ? eval(*e.children[1], scope) : a;
    }
    case Expr::Or: {
        Value a = eval(*e.children[0], scope);
        return a.truthy() ? a : eval(*e.children[1], scope);
    }
    case Expr::Binary: {
        const Value a = eval(*e.children[0], scope);
        const Value b = eval(*e.children[1], scope);
        return evalBinary(e, a, b);
    }
    case Expr::Compare: {
        Value left = eval(*e.children[0], scope);
        for (size_t i = 0; i < e.ops.size(); ++i) {
            Value right = eval(*e.children[i + 1], scope);
            const std::string &op = e.ops[i];
            bool result = false;
            try {
                if (op == "==")
                    result = equals(left, right);
                else if (op == "!=")
                    result = !equals(left, right);
                else if (op == "<")
                    result = compare(left, right) < 0;
                else if (op == ">")
                    result = compare(left, right) > 0;
                else if (op == "<=")
                    result = compare(left, right) <= 0;
                else if (op == ">=")
                    result = compare(left, right) >= 0;
                else {
                    bool found = false;
                    if (right.isString()) {
                        if (!left.isString())
                            fail(e.line, "'in <string>' requires string as left operand");
                        found = right.str().find(left.str()) != std::string::npos;
                    } else if (right.isObject()) {
                        found = left.isString() && right.object().find(left.str());
                    } else if (right.isArray()) {
                        for (const auto &item : right.array()) {
                            if (equals(item, left)) {
                                found = true;
                                break;
                            }
                        }
                    } else if (!right.isUndefined()) {
                        fail(e.line, "argument of type '" + right.typeName() + "' is not iterable");
                    }
                    result = op == "in" ? found : !found;
                }
            } catch (const ChatTemplateError &) {
                throw;
            } catch (const std::exception &ex) {
                fail(e.line, ex.what());
            }
            if (!result)
                return Value(false);
            left = std::move(right);
        }
        return Value(true);
    }
    case Expr::Cond:
        if (eval(*e.children[0], scope).truthy())
            return eval(*e.children[1], scope);
        return e.children[2] ? eval(*e.children[2], scope) : Value(Undefined{"else"});
    case Expr::List:
    case Expr::Tuple: {
        reserve(mulSize(e.children.size(), sizeof(Value)), e.line);
        Array items;
        for (const auto &c : e.children)
            items.push_back(eval(*c, scope));
        return Value(std::move(items));
    }
    case Expr::Dict: {
        auto o = std::make_shared<Object>();
        for (size_t i = 0; i + 1 < e.children.size(); i += 2) {
            const Value key = eval(*e.children[i], scope);
            o->set(key.isString() ? key.str() : toStr(key), eval(*e.children[i + 1], scope));
        }
        return Value(std::move(o));
    }
    }
    return Value();
}

Value Interpreter::evalBinary(const Expr &e, const Value &a, const Value &b)
{
    try {
        return binaryOp(e.name, a, b, e.line);
    } catch (const ChatTemplateError &) {
        throw;
    } catch (const std::exception &ex) {
        fail(e.line, ex.what());
    }
}

Value Interpreter::binaryOp(const std::string &op, const Value &a, const Value &b, int line)
{
    auto undefinedOperand = [&](const Value &v) {
        if (v.isUndefined())
            fail(line, "'" + std::get<Undefined>(v.v).name + "' is undefined");
    };
    if (op == "~") {
        const std::string x = toStr(a), y = toStr(b);
        reserve(addSize(x.size(), y.size()), line);
        return Value(x + y);
    }
    undefinedOperand(a);
    undefinedOperand(b);
    auto typeError = [&]() -> Value {
        fail(line,
             "unsupported operand type(s) for " + op + ": '" + a.typeName() + "' and '" + b.typeName() + "'");
    };
    const bool bothInts = (a.isInt() || a.isBool()) && (b.isInt() || b.isBool());
    const bool bothNumbers = a.isNumber() && b.isNumber();
    if (op == "+") {
        if (bothInts)
            return Value(addInt(a.integer(), b.integer()));
        if (bothNumbers)
            return Value(a.number() + b.number());
        if (a.isString() && b.isString()) {
            reserve(addSize(a.str().size(), b.str().size()), line);
            return Value(a.str() + b.str());
        }
        if (a.isArray() && b.isArray()) {
            reserve(mulSize(addSize(a.array().size(), b.array().size()), sizeof(Value)), line);
            Array items = a.array();
            items.insert(items.end(), b.array().begin(), b.array().end());
            return Value(std::move(items));
        }
        return typeError();
    }
    if (op == "-") {
        if (bothInts)
            return Value(subInt(a.integer(), b.integer()));
        if (bothNumbers)
            return Value(a.number() - b.number());
        return typeError();
    }
    if (op == "*") {
        if (bothInts)
            return Value(mulInt(a.integer(), b.integer()));
        if (bothNumbers)
            return Value(a.number() * b.number());
        const Value &seq = a.isString() || a.isArray() ? a : b;
        const Value &count = a.isString() || a.isArray() ? b : a;
        if ((seq.isString() || seq.isArray()) && (count.isInt() || count.isBool())) {
            const auto n = static_cast<size_t>(std::max<int64_t>(0, count.integer()));
            if (seq.isString()) {
                reserve(mulSize(seq.str().size(), n), line);
                std::string s;
                s.reserve(seq.str().size() * n);
                for (size_t i = 0; i < n; ++i)
                    s += seq.str();
                return Value(std::move(s));
            }
            reserve(mulSize(mulSize(seq.array().size(), n), sizeof(Value)), line);
            Array items;
            items.reserve(seq.array().size() * n);
            for (size_t i = 0; i < n; ++i)
                items.insert(items.end(), seq.array().begin(), seq.array().end());
            return Value(std::move(items));
        }
        return typeError();
    }
    if (!bothNumbers)
        return typeError();
    if (op == "/") {
        if (b.number() == 0)
            fail(line, "division by zero");
        return Value(a.number() / b.number());
    }
    if (op == "//") {
        if (bothInts)
            return Value(floorDivInt(a.integer(), b.integer()));
        if (b.number() == 0)
            fail(line, "integer division or modulo by zero");
        return Value(std::floor(a.number() / b.number()));
    }
    if (op == "%") {
        if (bothInts)
            return Value(floorModInt(a.integer(), b.integer()));
        const double y = b.number();
        if (y == 0)
            fail(line, "integer division or modulo by zero");
        double r = std::fmod(a.number(), y);
        if (r != 0 && ((r < 0) != (y < 0)))
            r += y;
        return Value(r);
    }
    if (op == "**") {
        if (bothInts && b.integer() >= 0) {
            int64_t result = 1;
            const int64_t base = a.integer();
            for (int64_t i = 0; i < b.integer() && result != 0 && (result != 1 || base != 1); ++i) {
                if (base == -1) {
                    result = b.integer() % 2 == 0 ? 1 : -1;
                    break;
                }
                result = mulInt(result, base);
            }
            return Value(result);
        }
        return Value(std::pow(a.number(), b.number()));
    }
    return typeError();
}

} // namespace quelton::ml::jinja
