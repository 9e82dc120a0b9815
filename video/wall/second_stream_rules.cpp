#include "video/wall/second_stream_rules.h"

#include "platform/camera_url.h"
#include "platform/codepage.h"
#include "platform/settings.h"

namespace korvel {
namespace {

// Keys Rule1 to Rule64 are read; an empty or missing key is skipped, so gaps do not stop the later
// rules.
constexpr int kMostRules = 64;
constexpr char kArrow[] = "=>";

// Only spaces and tabs are trimmed; an all-blank text gives an empty string.
std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// A rule's text for the log: any address in it with its password masked.
std::string MaskedRule(const std::string& rule) {
  static const QRegularExpression kUserInfo(QStringLiteral("(://[^/@\\s:]*:)[^\\s]*@"));
  QString text = QString::fromStdString(rule);
  text.replace(kUserInfo, QStringLiteral("\\1***@"));
  return text.toStdString();
}

}  // namespace

SecondStreamRules SecondStreamRules::FromSettings(const Settings& settings,
                                                  std::vector<std::string>* problems) {
  SecondStreamRules rules;
  for (int n = 1; n <= kMostRules; ++n) {
    const std::string key = "Rule" + std::to_string(n);
    // Values are stored in Windows-1251 and converted to UTF-8 before parsing.
    const std::string value = Cp1251ToUtf8(settings.ReadString("SubStream", key, ""));
    if (value.empty()) continue;
    std::string problem;
    // A bad rule is reported with its section and key while the others still load; problems may be
    // null, in which case nothing is reported.
    if (!rules.Add(value, &problem) && problems != nullptr) {
      problems->push_back("[SubStream] " + key + ": " + problem);
    }
  }
  return rules;
}

bool SecondStreamRules::Add(const std::string& rule, std::string* problem) {
  // The text is split at the first "=>"; sizeof kArrow - 1 is the 2 characters of the arrow. With
  // no arrow, both sides are empty and the rule is rejected.
  const size_t arrow = rule.find(kArrow);
  const std::string pattern = arrow == std::string::npos ? "" : Trimmed(rule.substr(0, arrow));
  const std::string replacement =
      arrow == std::string::npos ? "" : Trimmed(rule.substr(arrow + sizeof kArrow - 1));
  if (pattern.empty() || replacement.empty()) {
    *problem = "нужно \"ШАБЛОН => ЗАМЕНА\": " + MaskedRule(rule);
    return false;
  }
  // Anchoring makes the pattern match the whole address, not just a part of it.
  QRegularExpression expression(
      QRegularExpression::anchoredPattern(QString::fromStdString(pattern)));
  if (!expression.isValid()) {
    *problem = "неверный шаблон (" + expression.errorString().toStdString() + ", позиция " +
               std::to_string(expression.patternErrorOffset()) + "): " + MaskedRule(rule);
    return false;
  }
  // Compiles the pattern now, so matching in SecondStreamOf does not compile it again.
  expression.optimize();
  rules_.push_back({std::move(expression), replacement});
  return true;
}

std::string SecondStreamRules::SecondStreamOf(const std::string& url) const {
  const QString address = QString::fromStdString(url);
  // Only the first matching rule counts: if its result is empty or equals the address, the empty
  // answer comes back without trying later rules.
  for (const Rule& rule : rules_) {
    const QRegularExpressionMatch match = rule.pattern.match(address);
    if (!match.hasMatch()) continue;
    QString out;
    const std::string& r = rule.replacement;
    for (size_t i = 0; i < r.size(); ++i) {
      if (r[i] == '\\' && i + 1 < r.size() && r[i + 1] >= '0' && r[i + 1] <= '9') {
        out += match.captured(r[i + 1] - '0');
        ++i;
      } else if (r[i] == '\\' && i + 1 < r.size() && r[i + 1] == '\\') {
        out += QLatin1Char('\\');
        ++i;
      } else {
        // Whole UTF-8 sequences pass as they are.
        size_t end = i + 1;
        while (end < r.size() && (static_cast<unsigned char>(r[end]) & 0xC0) == 0x80) ++end;
        out += QString::fromUtf8(r.data() + i, static_cast<qsizetype>(end - i));
        // end - 1, so the loop's increment lands on the next character's first byte.
        i = end - 1;
      }
    }
    const std::string second = out.toStdString();
    // Same address: no second stream to speak of.
    if (second.empty() || second == url) return {};
    // The result is passed through WithUserInfoOf along with the original address.
    return WithUserInfoOf(second, url);
  }
  return {};
}

}  // namespace korvel
