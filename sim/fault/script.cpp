/*
 * Turns script text into a Plan and answers what that plan does to a given frame step. ParseScript
 * has a Parser split the text into rules of positioned words, then check each rule and store it in
 * a local Plan, which reaches the caller only when every rule is good. Plan::At later merges the
 * rules whose When covers the step. A mistake stops parsing at once and leaves its place in
 * ScriptError, from which DescribeError builds the message a person reads.
 */
#include "script.h"

namespace vfault {
namespace {

// A word and the place of its first byte, kept so that a later check can point at the exact word
// it rejects.
struct Token {
    std::string text;
    size_t line = 0;
    size_t column = 0;
};

// One rule's words, and where the rule ends (for "found the end of the rule").
struct Rule {
    std::vector<Token> tokens;
    size_t endLine = 0;
    size_t endColumn = 0;
};

// Plain ASCII ranges, so the result does not depend on the locale and bytes above 0x7F never
// match. A minus sign is no word byte either: "-5" already fails in Split.
bool IsWordByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// Printable bytes appear in quotes, others as two hex digits taken from the high and low half:
// 0xC3 gives "byte 0xC3". The parameter is unsigned because a negative char would index outside
// kHex.
std::string ShownByte(unsigned char c) {
    if (c >= 0x21 && c < 0x7F) return std::string("'") + char(c) + "'";
    static const char kHex[] = "0123456789ABCDEF";
    return std::string("byte 0x") + kHex[c >> 4] + kHex[c & 15];
}

class Parser {
public:
    Parser(Plan* plan, ScriptError* error) : plan_(plan), error_(error) {}

    // Returns false in every case, so a caller can record the mistake and leave with a single
    // return statement.
    bool Fail(size_t line, size_t column, std::string message) {
        error_->line = line;
        error_->column = column;
        error_->message = std::move(message);
        return false;
    }
    bool Fail(const Token& at, std::string message) { return Fail(at.line, at.column, std::move(message)); }

    // Splits `text` into rules of words; false at a byte no script holds.
    bool Split(const std::string& text, std::vector<Rule>* rules) {
        size_t line = 1, column = 1;
        Rule rule;
        bool comment = false;
        // Runs one step past the text and treats that position as a newline, so a last rule
        // without a line break is still stored.
        for (size_t i = 0; i <= text.size(); ++i) {
            const char c = i < text.size() ? text[i] : '\n';
            // Inside a comment ';' is ordinary text, so only a newline or the end of the text
            // closes the comment.
            const bool end = i == text.size() || c == '\n' || (c == ';' && !comment);
            if (end) {
                rule.endLine = line;
                // The column just past the rule's last byte: for the script "fail" this is 5,
                // where the missing word would have stood.
                rule.endColumn = column;
                // Blank lines, comment lines and doubled ';' leave no words and are dropped here.
                // ParseRule relies on this when it reads the first word unchecked.
                if (!rule.tokens.empty()) rules->push_back(std::move(rule));
                rule = Rule();
                if (c == '\n') {
                    ++line;
                    column = 1;
                    comment = false;
                } else {
                    ++column;
                }
                continue;
            }
            if (!comment) {
                if (c == '#') {
                    comment = true;
                } else if (IsWordByte(c)) {
                    // A word starts wherever the previous byte is not a word byte. Separators are
                    // not word bytes, so the first word of a rule always makes a new token and
                    // back() below never meets an empty list.
                    const bool continues = i > 0 && IsWordByte(text[i - 1]);
                    if (!continues) rule.tokens.push_back(Token{std::string(), line, column});
                    rule.tokens.back().text.push_back(c);
                } else if (c != ' ' && c != '\t' && c != '\r') {
                    return Fail(line, column, "unexpected " + ShownByte(static_cast<unsigned char>(c)));
                }
            }
            ++column;
        }
        return true;
    }

    // Chooses by the first word. Setup stages set a flag in the plan; the other faults go to
    // AddFrameRule with the index of the word where an optional "when" may begin.
    bool ParseRule(const Rule& rule) {
        const std::vector<Token>& t = rule.tokens;
        const std::string& verb = t[0].text;
        auto missing = [&](const std::string& message) {
            return Fail(rule.endLine, rule.endColumn, message + ", found the end of the rule");
        };
        if (verb == "fail") {
            static const char kWhat[] = "session, sense_manager, enable, init or wait";
            if (t.size() < 2) return missing(std::string("\"fail\" wants what fails: ") + kWhat);
            const std::string& what = t[1].text;
            // Points at the flag to set, or is null for "wait" and for unknown words, which are
            // told apart further down.
            bool* stage = what == "session"         ? &plan_->failSession
                          : what == "sense_manager" ? &plan_->failSenseManager
                          : what == "enable"        ? &plan_->failEnable
                          : what == "init"          ? &plan_->failInit
                                                    : nullptr;
            if (stage) {
                if (t.size() > 2) {
                    return Fail(t[2], "\"fail " + what +
                                          "\" takes nothing more (a setup stage fails in every "
                                          "session), found " + Quoted(t[2].text));
                }
                *stage = true;
                // Naming the same stage twice is accepted, as the flag is simply set again.
                return true;
            }
            if (what != "wait") return Fail(t[1], Quoted(what) + " cannot fail; fail wants " + kWhat);
            return AddFrameRule(rule, 2, FrameRule::Fault::kFailWait, 0);
        }
        if (verb == "no") {
            if (t.size() < 2) return missing("\"no\" wants module or image");
            if (t[1].text == "module") return AddFrameRule(rule, 2, FrameRule::Fault::kNoModule, 0);
            if (t[1].text == "image") return AddFrameRule(rule, 2, FrameRule::Fault::kNoImage, 0);
            return Fail(t[1], "\"no\" wants module or image, found " + Quoted(t[1].text));
        }
        if (verb == "refuse") {
            if (t.size() < 2) return missing("\"refuse\" wants access");
            if (t[1].text != "access") return Fail(t[1], "\"refuse\" wants access, found " + Quoted(t[1].text));
            return AddFrameRule(rule, 2, FrameRule::Fault::kRefuseAccess, 0);
        }
        if (verb == "delay") {
            const std::string wanted =
                "\"delay\" wants a time from 1ms to " + std::to_string(kMaxDelayMs) + "ms, like 250ms";
            if (t.size() < 2) return missing(wanted);
            const std::string& time = t[1].text;
            int64_t ms = 0;
            // The length test must come first: with a one-letter word, size() - 2 would wrap
            // around and compare would throw. It also refuses a bare "ms". For "250ms" the digits
            // passed on are "250".
            if (time.size() < 3 || time.compare(time.size() - 2, 2, "ms") != 0 ||
                !Number(time.substr(0, time.size() - 2), kMaxDelayMs, &ms)) {
                return Fail(t[1], wanted + ", found " + Quoted(time));
            }
            return AddFrameRule(rule, 2, FrameRule::Fault::kDelay, static_cast<int32_t>(ms));
        }
        return Fail(t[0], "unknown rule " + Quoted(verb) +
                              ": a rule starts with fail, no, refuse or delay (lower case)");
    }

private:
    // Decimal digits only, from 1 to `high`.
    static bool Number(const std::string& text, int64_t high, int64_t* out) {
        // Ten digits at most keep the sum far inside int64_t, so the range check below sees the
        // true value. Leading zeros count towards the ten.
        if (text.empty() || text.size() > 10) return false;
        int64_t value = 0;
        for (char c : text) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        if (value < 1 || value > high) return false;
        *out = value;
        return true;
    }

    // The rule's optional "when" from word `at` on.
    bool AddFrameRule(const Rule& rule, size_t at, FrameRule::Fault fault, int32_t delayMs) {
        const std::vector<Token>& t = rule.tokens;
        FrameRule frameRule;
        frameRule.fault = fault;
        frameRule.delayMs = delayMs;
        // With no word left, the rule keeps the default kind, kAlways. For "delay 250ms every 3",
        // `at` is 2: word 2 gives the kind and word 3 the number.
        if (t.size() > at) {
            const std::string& word = t[at].text;
            // The words before the "when", joined again for the message, such as "delay 250ms".
            std::string head;
            for (size_t i = 0; i < at; ++i) head += (i ? " " : "") + t[i].text;
            if (word == "at") frameRule.when.kind = When::Kind::kAt;
            else if (word == "every") frameRule.when.kind = When::Kind::kEvery;
            else if (word == "from") frameRule.when.kind = When::Kind::kFrom;
            else return Fail(t[at], "after " + Quoted(head) + " comes at, every or from, found " + Quoted(word));
            const std::string wanted = Quoted(word) + " wants a frame step from 1 to 2147483647";
            if (t.size() <= at + 1) {
                return Fail(rule.endLine, rule.endColumn, wanted + ", found the end of the rule");
            }
            if (!Number(t[at + 1].text, 2147483647, &frameRule.when.n)) {
                return Fail(t[at + 1], wanted + ", found " + Quoted(t[at + 1].text));
            }
            if (t.size() > at + 2) {
                return Fail(t[at + 2], "the rule ends after " + Quoted(word + " " + t[at + 1].text) +
                                           ", found " + Quoted(t[at + 2].text) +
                                           " (separate rules with ';' or a new line)");
            }
        }
        // Reached only after the whole rule has been checked, so a rule with a bad "when" is never
        // stored.
        plan_->frameRules.push_back(frameRule);
        return true;
    }

    Plan* const plan_;
    ScriptError* const error_;
};

}  // namespace

bool When::Covers(int64_t step) const {
    switch (kind) {
        case Kind::kAlways: return true;
        case Kind::kAt: return step == n;
        // The n > 0 test guards the division, since a When starts with n at 0. With n = 3 this
        // covers steps 3, 6 and 9.
        case Kind::kEvery: return n > 0 && step % n == 0;
        case Kind::kFrom: return step >= n;
    }
    return false;
}

// Keeps no state: the result depends only on the rules and the step. With "delay 100ms; delay 50ms
// at 2", step 2 gets 150 ms and every other step 100 ms.
StepFaults Plan::At(int64_t step) const {
    StepFaults faults;
    for (const FrameRule& rule : frameRules) {
        if (!rule.when.Covers(step)) continue;
        switch (rule.fault) {
            case FrameRule::Fault::kFailWait: faults.failWait = true; break;
            case FrameRule::Fault::kNoModule: faults.noModule = true; break;
            case FrameRule::Fault::kNoImage: faults.noImage = true; break;
            case FrameRule::Fault::kRefuseAccess: faults.refuseAccess = true; break;
            case FrameRule::Fault::kDelay: faults.delayMs += rule.delayMs; break;
        }
    }
    return faults;
}

bool ParseScript(const std::string& text, Plan* plan, ScriptError* error) {
    Plan parsed;
    // The parser writes to the local plan, so after a mistake the caller's plan is unchanged.
    // `error` is written only on failure.
    Parser parser(&parsed, error);
    if (text.size() > kMaxScriptLength) {
        return parser.Fail(1, 1, "the script is " + std::to_string(text.size()) +
                                     " bytes long, more than " + std::to_string(kMaxScriptLength));
    }
    std::vector<Rule> rules;
    // The whole text is split before any rule is checked, so a stray byte on the last line is
    // reported ahead of an unknown rule on the first.
    if (!parser.Split(text, &rules)) return false;
    for (const Rule& rule : rules) {
        if (!parser.ParseRule(rule)) return false;
    }
    *plan = std::move(parsed);
    return true;
}

std::string DescribeError(const std::string& text, const ScriptError& error) {
    std::string described = "line " + std::to_string(error.line) + ", column " +
                            std::to_string(error.column) + ": " + error.message;
    // The script's line, and a caret under the column.
    size_t start = 0;
    // Moves `start` to the first byte of the error's line, or to the end of the text if there are
    // fewer lines.
    for (size_t line = 1; line < error.line && start < text.size(); ++line) {
        const size_t newline = text.find('\n', start);
        start = newline == std::string::npos ? text.size() : newline + 1;
    }
    if (start >= text.size() && !(error.line == 1 && text.empty())) return described;
    const size_t newline = text.find('\n', start);
    std::string shown = text.substr(start, newline == std::string::npos ? std::string::npos : newline - start);
    if (shown.size() > 200) shown.resize(200);
    // Each byte becomes exactly one character, tabs included, so byte columns and the caret stay
    // aligned.
    for (char& c : shown) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u >= 0x7F) c = (c == '\t') ? ' ' : '?';
    }
    described += "\n  " + shown;
    // One column past the end is allowed, for rules that stop too early: "fail" puts the caret at
    // column 5, after four spaces. An error beyond the 200 bytes shown gets no caret unless it is
    // at column 201.
    if (error.column >= 1 && error.column <= shown.size() + 1) {
        described += "\n  " + std::string(error.column - 1, ' ') + "^";
    }
    return described;
}

}  // namespace vfault
