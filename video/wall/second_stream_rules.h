// The rules that give a camera's second (low-resolution) stream address from
// its main address, read from korvel.ini's section [SubStream]:
//
//   [SubStream]
//   Rule1=^(rtsp://[^/]+/Streaming/Channels/\d)01$ => \102
//   Rule2=^(.*[?&]subtype=)0(.*)$ => \11\2
//
// Each value is "PATTERN => REPLACEMENT": PATTERN a Perl-compatible regular
// expression that must match the whole address, REPLACEMENT text in which
// \1 .. \9 stand for the pattern's groups (\\ for a backslash). The first
// rule that matches gives the address; none: the camera has no second
// stream. A second address written without credentials takes the main
// address's. Texts are UTF-8.
#pragma once

#include <QRegularExpression>
#include <string>
#include <vector>

namespace korvel {

class Settings;

class SecondStreamRules {
 public:
  // Rules Rule1 .. Rule64 of [SubStream] (gaps allowed); each rule that
  // cannot be used is left out and described in `problems` (its text with
  // any password masked).
  static SecondStreamRules FromSettings(const Settings& settings,
                                        std::vector<std::string>* problems);

  // Adds "PATTERN => REPLACEMENT"; false, with the reason in *problem, when
  // it is malformed or its pattern does not compile.
  bool Add(const std::string& rule, std::string* problem);
  // The second stream's address, or empty when no rule matches.
  std::string SecondStreamOf(const std::string& url) const;
  bool empty() const { return rules_.empty(); }

 private:
  struct Rule {
    QRegularExpression pattern;
    std::string replacement;
  };
  std::vector<Rule> rules_;
};

}  // namespace korvel
