// The fault camera's script language: what good scripts plan, and where bad
// ones are said to go wrong.
#include <gtest/gtest.h>

#include <string>

#include "script.h"

namespace {

using vfault::Plan;
using vfault::ScriptError;

// "<failed setup stages> | <steps 1 to 6>": setup stages S(ession),
// M(sense manager), E(nable), I(nit) or "-"; each step "." or its faults:
// W (failed wait), m (no module), i (no image), a (access refused), d<ms>.
std::string Describe(const Plan& plan) {
    std::string text;
    if (plan.failSession) text += "S";
    if (plan.failSenseManager) text += "M";
    if (plan.failEnable) text += "E";
    if (plan.failInit) text += "I";
    if (text.empty()) text = "-";
    text += " |";
    // Steps count from 1, as the scripts write them. Six are enough to show two rounds of "every
    // 3" and three of "every 2".
    for (int64_t step = 1; step <= 6; ++step) {
        const vfault::StepFaults f = plan.At(step);
        std::string shown;
        if (f.failWait) shown += "W";
        if (f.noModule) shown += "m";
        if (f.noImage) shown += "i";
        if (f.refuseAccess) shown += "a";
        // A delay of 0 counts as none, so a step with nothing else shows as ".". Delays of several
        // rules add up: "delay 100ms every 2; delay 50ms from 4" gives step 2 d100, step 4 d150
        // (100 + 50), step 5 d50 and step 6 d150.
        if (f.delayMs) shown += "d" + std::to_string(f.delayMs);
        text += " " + (shown.empty() ? std::string(".") : shown);
    }
    return text;
}

// A script that must parse, and the exact text Describe gives for its plan.
struct GoodCase {
    std::string script;
    std::string planned;
};

TEST(FaultScript, GoodScriptsPlanWhatTheySay) {
    const GoodCase cases[] = {
        {"", "- | . . . . . ."},
        {"  ;;\n# nothing but a comment\n\n", "- | . . . . . ."},
        {"fail session", "S | . . . . . ."},
        {"fail sense_manager; fail enable\nfail init", "MEI | . . . . . ."},
        {"fail init; fail init", "I | . . . . . ."},
        {"fail wait", "- | W W W W W W"},
        {"fail wait at 3", "- | . . W . . ."},
        {"fail wait every 2", "- | . W . W . W"},
        {"fail wait from 5", "- | . . . . W W"},
        {"fail wait at 2; fail wait at 4", "- | . W . W . ."},
        {"no module at 1; no image every 3", "- | m . i . . i"},
        {"refuse access every 2 # half the frames", "- | . a . a . a"},
        {"delay 250ms", "- | d250 d250 d250 d250 d250 d250"},
        {"delay 100ms every 2; delay 50ms from 4", "- | . d100 . d150 d50 d150"},
        {"fail wait every 3; refuse access every 2", "- | . a W a . Wa"},
        {"\tfail   wait\tat 2\r\n", "- | . W . . . ."},
        {"fail wait at 2147483647; delay 60000ms at 1", "- | d60000 . . . . ."},
        {"fail enable # a comment; fail init", "E | . . . . . ."},
        // The longest script read: exactly the limit.
        {"fail init" + std::string(vfault::kMaxScriptLength - 9, ' '), "I | . . . . . ."},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE("script \"" + c.script + "\"");
        Plan plan;
        ScriptError error;
        // A refused script ends the test here, since its plan would say nothing; the parser's own
        // message with its position is shown as the reason.
        ASSERT_TRUE(vfault::ParseScript(c.script, &plan, &error))
            << vfault::DescribeError(c.script, error);
        EXPECT_EQ(Describe(plan), c.planned);
    }
}

// Lines and columns count from 1, and `says` needs to be only a part of the message. A mistake at
// the end of a rule lies one past its last character: "fail" has four, so column 5. Separators
// count too: in "fail init; fail wat" the word "wat" starts at column 17.
struct BadCase {
    std::string script;
    size_t line, column;
    std::string says;
};

TEST(FaultScript, BadScriptsAreRefusedWithThePositionOfTheMistake) {
    const BadCase cases[] = {
        {"explode", 1, 1, "unknown rule \"explode\""},
        {"Fail init", 1, 1, "unknown rule \"Fail\""},
        {"fail", 1, 5, "\"fail\" wants what fails: session, sense_manager, enable, init or wait, "
                       "found the end of the rule"},
        {"fail camera", 1, 6, "\"camera\" cannot fail"},
        {"fail init at 3", 1, 11, "\"fail init\" takes nothing more"},
        {"fail wait sometimes", 1, 11, "after \"fail wait\" comes at, every or from, found \"sometimes\""},
        {"fail wait every", 1, 16, "\"every\" wants a frame step from 1 to 2147483647, found the end"},
        {"fail wait every 0", 1, 17, "found \"0\""},
        {"fail wait at 2147483648", 1, 14, "found \"2147483648\""},
        {"fail wait at 3x", 1, 14, "found \"3x\""},
        {"fail wait at -1", 1, 14, "unexpected '-'"},
        {"fail wait at 3 4", 1, 16, "the rule ends after \"at 3\", found \"4\""},
        {"no", 1, 3, "\"no\" wants module or image"},
        {"no frame", 1, 4, "\"no\" wants module or image, found \"frame\""},
        {"refuse image", 1, 8, "\"refuse\" wants access"},
        {"delay", 1, 6, "\"delay\" wants a time from 1ms to 60000ms"},
        {"delay 250", 1, 7, "found \"250\""},
        {"delay 250 ms", 1, 7, "like 250ms, found \"250\""},  // the time is one word
        {"delay 0ms", 1, 7, "found \"0ms\""},
        {"delay 60001ms", 1, 7, "found \"60001ms\""},
        {"delay 2s", 1, 7, "found \"2s\""},
        {"delay 250ms every", 1, 18, "\"every\" wants a frame step"},
        {"fail init\nfail wait at x", 2, 14, "found \"x\""},
        {"fail init; fail wat", 1, 17, "\"wat\" cannot fail"},
        {"fail wait at 3\xC3\xA9", 1, 15, "unexpected byte 0xC3"},
        {"fail wait, at 3", 1, 10, "unexpected ','"},
        {"fail wait at 3; $(reboot)", 1, 17, "unexpected '$'"},
        {std::string(5000, ' '), 1, 1, "5000 bytes long, more than 4096"},
        {std::string(vfault::kMaxScriptLength + 1, ' '), 1, 1, "4097 bytes long, more than 4096"},
    };
    for (const BadCase& c : cases) {
        // Cut to 40 characters, or the scripts that are too long would fill the trace with
        // thousands of blanks.
        SCOPED_TRACE("script \"" + c.script.substr(0, 40) + "\"");
        Plan plan;
        // Set before the call so that a parser that clears or fills the plan before it knows the
        // whole script is good would be noticed.
        plan.failInit = true;  // must stay as it was
        ScriptError error;
        ASSERT_FALSE(vfault::ParseScript(c.script, &plan, &error));
        EXPECT_EQ(error.line, c.line) << error.message;
        EXPECT_EQ(error.column, c.column) << error.message;
        EXPECT_NE(error.message.find(c.says), std::string::npos) << error.message;
        // Several bad scripts begin with a good rule, such as "fail wait at 3; $(reboot)". That
        // first rule must not reach the plan either, so the frame rules are still empty.
        EXPECT_TRUE(plan.failInit && plan.frameRules.empty());
    }
}

TEST(FaultScript, DescribedErrorsPointAtTheMistake) {
    // The tab is one column: it is column 1, "fail" starts at 2 and "x" stands at 18. In the text
    // shown it becomes a single blank, so that the caret, set in by the same two blanks as the
    // line, falls under the "x" however wide a terminal draws tabs.
    const std::string script = "fail init\n\tfail wait every x";
    Plan plan;
    ScriptError error;
    ASSERT_FALSE(vfault::ParseScript(script, &plan, &error));
    EXPECT_EQ(vfault::DescribeError(script, error),
              "line 2, column 18: \"every\" wants a frame step from 1 to 2147483647, found \"x\"\n"
              "   fail wait every x\n"
              "                   ^");
}

}  // namespace
