// script_test_util.h - helpers shared by the scripting suites: a minimal evaluation context
// for the parser's own tests, and a printer that shows a tree's shape in prefix form.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "script/parser.h"

namespace vorlix::script::testing {

// Variables in a map; every call is a plain TTFunction (which cannot be evaluated).
class TestContext : public TContext {
public:
    std::unique_ptr<TTFunction> FindFunction(const std::string& name) override {
        return std::make_unique<TTFunction>(name);
    }
    TEvaluationPtr GetVariable(const std::string& name) override {
        const auto it = variables.find(name);
        return it == variables.end() ? MakeNoValue() : MakeString(it->second);
    }
    void SetVariable(const std::string& name, const TEvaluation& value) override {
        variables[name] = value.AsString();
    }
    std::map<std::string, std::string> variables;
};

// "(- 10 (+ 4 3))", "f(a, b)", "X", "5", "\"text\"".
inline std::string TreeText(const TToken* token) {
    if (token == nullptr)
        return "null";
    switch (token->Class()) {
    case TTokenClass::Operator: {
        const auto* op = static_cast<const TTOp*>(token);
        return "(" + std::string(op->Symbol()) + " " + TreeText(op->Left()) + " " +
               TreeText(op->Right()) + ")";
    }
    case TTokenClass::Function: {
        const auto* function = static_cast<const TTFunction*>(token);
        std::string text = function->Name() + "(";
        for (std::size_t i = 0; i < function->Arguments().size(); ++i)
            text += (i ? ", " : "") + TreeText(function->Arguments()[i].get());
        return text + ")";
    }
    case TTokenClass::Real:
        return "r" + token->Text(); // marks a real constant
    default:
        return token->Text();
    }
}

} // namespace vorlix::script::testing
