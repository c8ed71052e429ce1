#pragma once

#include "ml/text/JinjaValue.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

// The syntax tree of a parsed chat template.
namespace quelton::ml::jinja {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

struct CallArgs
{
    std::vector<ExprPtr> positional;
    std::vector<std::pair<std::string, ExprPtr>> named;
};

struct Expr
{
    enum Kind
    {
        Literal, // value
        Name,    // name
        GetAttr, // a.name
        GetItem, // a[b]
        Slice,   // a[b:c:d] (children may be null)
        Call,    // a(args)
        Filter,  // a | name(args)
        Test,    // a is [not] name(args)
        Neg,     // -a
        Pos,     // +a
        Not,     // not a
        And,     // a and b
        Or,      // a or b
        Binary,  // a op b
        Compare, // a op b op c …
        Cond,    // a if b else c
        List,    // [items]
        Tuple,   // (items)
        Dict,    // {k: v}
    } kind;
    int line = 0;
    Value value;
    std::string name;              // Name, GetAttr, Filter, Test, Binary operator
    std::vector<ExprPtr> children; // operands / items (Dict: k0, v0, k1, v1 …)
    std::vector<std::string> ops;  // Compare operators
    CallArgs args;                 // Call, Filter, Test
    bool negated = false;          // Test
    int height = 1;                // longest path to a leaf, for chains built in loops
};

struct Stmt
{
    enum Kind
    {
        Text,
        Output,
        If,
        For,
        Set,
        SetBlock,
        Macro,
        CallBlock,
        FilterBlock,
        Break,
        Continue,
        Scope
    } kind;
    int line = 0;
    std::string text;                               // Text
    ExprPtr expr;                                   // Output, For (iterable), Set (value), CallBlock (call)
    std::vector<std::pair<ExprPtr, Body>> branches; // If: (condition, body)…
    Body body;                                      // For, SetBlock, Macro, CallBlock, FilterBlock, Scope
    Body elseBody;                                  // If, For
    std::vector<std::string> targets;               // For, Set, SetBlock: names; Macro: name
    ExprPtr condition;                              // For … if condition
    ExprPtr attrTarget;                             // Set ns.attr: the namespace expression
    std::string attr;                               // Set ns.attr
    std::vector<std::pair<std::string, ExprPtr>>
        params;                   // Macro, CallBlock caller params (default may be null)
    std::vector<ExprPtr> filters; // FilterBlock / SetBlock filters (Filter exprs with null operand)
};

// Parses a template; throws ChatTemplateError with the line of the fault.
Body parseTemplate(const std::string &source);

} // namespace quelton::ml::jinja
