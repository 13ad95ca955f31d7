// The product's formula evaluator against an independent GenApi engine (aravis). Each formula
// becomes an IntSwissKnife over Integer nodes in a small description of its own; for every
// combination of its variables' values the engine's value and EvaluateFormula's must agree.
// The table holds the brackets, names and operators GenApi gives meaning to, and every
// IntSwissKnife formula the remote device description serves. A formula outside the syntax
// the evaluator reads is reported as such, never evaluated to "unknown".

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "product/device/RemoteDeviceConditions.h"
#include "product/tl/GenApiDescriptions.h"
#include "tests/genapi/GenApiEngine.h"
#include "tests/genapi/GenApiText.h"

using namespace GenTLCore;
using namespace GenTLCore::PovixTL;
using namespace GenTLCore::Testing;

namespace {

struct Formula
{
    std::string why;
    std::string text;
    std::vector<std::string> variables;
};

// What GenApi gives meaning to in the syntax the conditions use: a bracket and a name keep
// their value, a comparison and a logical operator give 0 or 1, "&&" binds before "||" and a
// comparison before both, comparisons chain from the left.
const std::vector<Formula> kFormulas = {
    {"a bracketed name compared", "(A)=2", {"A"}},
    {"a name compared with a bracketed number", "A = (2)", {"A"}},
    {"a name in two brackets compared", "((A))=2", {"A"}},
    {"a bare name", "A", {"A"}},
    {"a bracketed name", "(A)", {"A"}},
    {"a bare number", "7", {}},
    {"a bracketed number", "( 7 )", {}},
    {"a bracketed comparison compared", "(A=2)=1", {"A"}},
    {"a bracketed || compared", "(A || B)=1", {"A", "B"}},
    {"a bracketed && compared with a name", "(A && B) = C", {"A", "B", "C"}},
    {"|| of two names", "A || B", {"A", "B"}},
    {"&& of two names", "A && B", {"A", "B"}},
    {"&& before ||", "A || B && C", {"A", "B", "C"}},
    {"&& before || on the left", "A && B || C", {"A", "B", "C"}},
    {"a comparison before &&", "A = 1 && B", {"A", "B"}},
    {"a comparison before ||", "A || B = 2", {"A", "B"}},
    {"<>", "A <> B", {"A", "B"}},
    {"comparisons chained from the left", "A = B = C", {"A", "B", "C"}},
    {"<> then =", "A <> B = 0", {"A", "B"}},
    {"no blanks", "(A=0)&&(B<>7)||C", {"A", "B", "C"}},
    {"blanks and brackets everywhere", "  ( ( A ) ||  ( B ) )  &&  C  ", {"A", "B", "C"}},
};

// Formulas GenApi reads and the evaluator does not, and texts no GenApi reads: each is
// reported as unreadable.
const std::vector<Formula> kUnreadable = {
    {"addition", "A + 1", {"A"}},
    {"less than", "A < 2", {"A"}},
    {"greater or equal", "A >= 2", {"A"}},
    {"bitwise and", "A & 1", {"A"}},
    {"bitwise or", "A | B", {"A", "B"}},
    {"a hexadecimal number", "A = 0x10", {"A"}},
    {"a fractional number", "A = 1.5", {"A"}},
    {"the ternary", "A ? 1 : 0", {"A"}},
    {"unary minus", "-A", {"A"}},
    {"unary not", "~A", {"A"}},
    {"a function", "ABS(A)", {"A"}},
    {"a name that is no variable", "A || B", {"A"}},
    {"a bracket left open", "(A || B", {"A", "B"}},
    {"a bracket closed too often", "A || B)", {"A", "B"}},
    {"an operator without its right side", "A ||", {"A"}},
    {"no text", "", {}},
};

// One IntSwissKnife per formula, each variable an Integer node the test sets.
std::string Description(const std::vector<Formula> &formulas)
{
    std::set<std::string> names;
    std::string nodes;
    for (size_t i = 0; i < formulas.size(); ++i) {
        nodes += "<IntSwissKnife Name=\"F" + std::to_string(i) + "\">";
        for (const std::string &v : formulas[i].variables) {
            nodes += "<pVariable Name=\"" + v + "\">Var_" + v + "</pVariable>";
            names.insert(v);
        }
        nodes += "<Formula><![CDATA[" + formulas[i].text + "]]></Formula></IntSwissKnife>\n";
    }
    for (const std::string &v : names)
        nodes += "<Integer Name=\"Var_" + v + "\"><Value>0</Value></Integer>\n";
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
           "<RegisterDescription ModelName=\"Formulas\" VendorName=\"Test\" StandardNameSpace=\"None\" "
           "SchemaMajorVersion=\"1\" SchemaMinorVersion=\"1\" SchemaSubMinorVersion=\"0\" MajorVersion=\"1\" "
           "MinorVersion=\"0\" SubMinorVersion=\"0\" ProductGuid=\"00000000-0000-0000-0000-000000000001\" "
           "VersionGuid=\"00000000-0000-0000-0000-000000000002\" "
           "xmlns=\"http://www.genicam.org/GenApi/Version_1_1\">\n" +
           nodes + "</RegisterDescription>\n";
}

FormulaVariables Known(const std::map<std::string, int64_t> &values)
{
    return [&values](const std::string &name, std::optional<int64_t> *value) {
        const auto it = values.find(name);
        if (it == values.end())
            return false;
        if (value != nullptr)
            *value = it->second;
        return true;
    };
}

FormulaVariables Named(const std::vector<std::string> &names)
{
    return [&names](const std::string &name, std::optional<int64_t> *value) {
        for (const std::string &n : names) {
            if (n == name) {
                if (value != nullptr)
                    *value = 1;
                return true;
            }
        }
        return false;
    };
}

// The IntSwissKnife formulas the remote device description serves, each with its variables.
std::vector<Formula> ServedIntegerFormulas(const GenApiText &served)
{
    std::vector<Formula> formulas;
    for (const GenApiTextNode &node : served.Nodes()) {
        if (node.kind != "IntSwissKnife")
            continue;
        Formula f{"served " + node.name, node.Child("Formula"), {}};
        for (const GenApiElement &e : node.children)
            if (e.tag == "pVariable")
                f.variables.push_back(e.attributes.at("Name"));
        formulas.push_back(f);
    }
    return formulas;
}

} // namespace

// Each formula over every combination of 0, 1, 2 and 7 for its variables: the engine's value
// and the evaluator's agree.
TEST(ConditionFormulas, TheEvaluatorComputesWhatGenApiComputes)
{
    const GenApiText served(GenApiTexts().RemoteDeviceXml);
    ASSERT_TRUE(served.Ok()) << served.Error();
    std::vector<Formula> formulas = kFormulas;
    const std::vector<Formula> fromServed = ServedIntegerFormulas(served);
    ASSERT_GE(fromServed.size(), 10u);
    formulas.insert(formulas.end(), fromServed.begin(), fromServed.end());

    GenApiEngine engine(
        Description(formulas), [](uint64_t, void *, size_t) { return int32_t(-1); },
        [](uint64_t, const void *, size_t) { return int32_t(-1); });
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    const int64_t values[] = {0, 1, 2, 7};
    size_t compared = 0;
    for (size_t i = 0; i < formulas.size(); ++i) {
        const Formula &f = formulas[i];
        SCOPED_TRACE(f.why + ": " + f.text);
        std::vector<size_t> at(f.variables.size(), 0);
        for (bool more = true; more;) {
            std::map<std::string, int64_t> set;
            std::string state;
            for (size_t k = 0; k < f.variables.size(); ++k) {
                set[f.variables[k]] = values[at[k]];
                ASSERT_EQ(engine.SetInteger("Var_" + f.variables[k], values[at[k]]), "");
                state += " " + f.variables[k] + "=" + std::to_string(values[at[k]]);
            }
            int64_t expected = 0;
            ASSERT_EQ(engine.GetInteger("F" + std::to_string(i), expected), "") << state;
            std::string unreadable;
            EXPECT_EQ(EvaluateFormula(f.text.c_str(), Known(set), &unreadable), expected) << state;
            EXPECT_EQ(unreadable, "");
            ++compared;
            more = false;
            for (size_t k = 0; k < at.size() && !more; ++k) {
                if (++at[k] < sizeof values / sizeof values[0])
                    more = true;
                else
                    at[k] = 0;
            }
        }
    }
    EXPECT_GT(compared, 500u);
}

// A float SwissKnife's value is no condition: GenApi's pIsAvailable and pIsLocked name
// integer nodes. So the evaluator never meets the description's one float formula.
TEST(ConditionFormulas, NoConditionOfTheDescriptionIsAFloatFormula)
{
    const GenApiText served(GenApiTexts().RemoteDeviceXml);
    ASSERT_TRUE(served.Ok()) << served.Error();
    std::set<std::string> floatFormulas;
    for (const GenApiTextNode &node : served.Nodes())
        if (node.kind == "SwissKnife")
            floatFormulas.insert(node.name);
    const auto expectNoFloat = [&floatFormulas](const GenApiTextNode &node) {
        for (const char *tag : {"pIsAvailable", "pIsLocked", "pIsImplemented"})
            for (const std::string &target : node.Children(tag))
                EXPECT_EQ(floatFormulas.count(target), 0u) << node.name << "." << tag << " -> " << target;
    };
    for (const GenApiTextNode &node : served.Nodes()) {
        expectNoFloat(node);
        for (const GenApiTextNode &entry : node.entries)
            expectNoFloat(entry);
    }
}

// Each is reported with the place it cannot be read, and has no value: never a silent
// "unknown" that refuses nothing.
TEST(ConditionFormulas, SyntaxTheEvaluatorDoesNotReadIsReportedAsUnreadable)
{
    for (const Formula &f : kUnreadable) {
        SCOPED_TRACE(f.why + ": " + f.text);
        std::string unreadable;
        EXPECT_EQ(EvaluateFormula(f.text.c_str(), Named(f.variables), &unreadable), std::nullopt);
        EXPECT_NE(unreadable, "");
        EXPECT_EQ(unreadable.rfind("\"" + f.text + "\" at offset ", 0), 0u) << unreadable;
    }
    // The first five are GenApi: the engine reads them, so "unreadable" is the evaluator's
    // limit, not a fault of the text.
    const std::vector<Formula> genApi(kUnreadable.begin(), kUnreadable.begin() + 5);
    GenApiEngine engine(
        Description(genApi), [](uint64_t, void *, size_t) { return int32_t(-1); },
        [](uint64_t, const void *, size_t) { return int32_t(-1); });
    ASSERT_TRUE(engine.Loaded()) << engine.LoadError();
    for (size_t i = 0; i < genApi.size(); ++i) {
        int64_t value = 0;
        EXPECT_EQ(engine.GetInteger("F" + std::to_string(i), value), "") << genApi[i].text;
    }
}
