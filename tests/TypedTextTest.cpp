// Typed words as a chat line shows them: the old cleaning, as typed, and with links.
#include <gtest/gtest.h>

#include <string>

#include "chat/TypedText.h"

namespace {

const std::string kOpen = "\" target=\"_blank\" rel=\"noopener noreferrer\">";
std::string Link(const std::string& href, const std::string& shown) {
  return "<a href=\"" + href + kOpen + shown + "</a>";
}

// The markup of one line with every link element taken out: what is left must be text.
std::string WithoutLinks(std::string shown) {
  for (size_t at; (at = shown.find("<a href=\"")) != std::string::npos;) {
    size_t open = shown.find(kOpen, at);
    size_t close = shown.find("</a>", at);
    if (open == std::string::npos || close == std::string::npos) break;
    // The address inside the attribute must hold no quote that could end it.
    EXPECT_EQ(shown.substr(at + 9, open - at - 9).find('"'), std::string::npos) << shown;
    shown = shown.substr(0, at) + shown.substr(open + kOpen.size(), close - open - kOpen.size()) +
            shown.substr(close + 4);
  }
  return shown;
}

}  // namespace

TEST(TypedText, ShowsEachLineByItsRules) {
  TypedRules old;  // the built-in default: the old cleaning
  TypedRules typed;
  typed.keepTyped = true;
  TypedRules links = typed;
  links.links = true;
  TypedRules cleanedLinks;
  cleanedLinks.links = true;
  TypedRules refs = links;
  refs.keepCharRefs = true;
  struct Case {
    const char* text;
    const TypedRules& rules;
    std::string shown;
  } cases[] = {
      {"I don't know, 5 < 6 & 7 > 3", old, "I don-t know, 5 ( 6 - 7 ) 3"},
      {"?b=1&c=2 \"q\" 50% \\", old, "?b=1-c=2 -q- 50$ \\"},
      {"I don't know, 5 < 6 & 7 > 3", typed, "I don&#39;t know, 5 &lt; 6 &amp; 7 &gt; 3"},
      {"?b=1&c=2 \"q\" 50% \\ \x05\x06", typed, "?b=1&amp;c=2 &quot;q&quot; 50% &#92; --"},
      {"&#128512;", typed, "&amp;#128512;"},
      {"&#128512;&#0;", refs, "&#128512;&amp;#0;"},
      {"大家好 http://a.cn", typed, "大家好 http://a.cn"},  // links are asked for
      {"see http://a.cn/x?b=1&c=2. ok", links,
       "see " + Link("http://a.cn/x?b=1&amp;c=2", "http://a.cn/x?b=1&amp;c=2") + ". ok"},
      {"HTTPS://A.CN,", links, Link("HTTPS://A.CN", "HTTPS://A.CN") + ","},
      {"看http://a.cn很好", links, "看" + Link("http://a.cn", "http://a.cn") + "很好"},
      {"(http://a.cn/p)", links, "(" + Link("http://a.cn/p", "http://a.cn/p") + ")"},
      {"http://a.cn\"onmouseover=\"alert(1)", links,
       Link("http://a.cn", "http://a.cn") + "&quot;onmouseover=&quot;alert(1)"},
      {"http://a.cn/'x", links, Link("http://a.cn/", "http://a.cn/") + "&#39;x"},
      {"http://a.cn/&quot;x", links, Link("http://a.cn/&amp;quot;x", "http://a.cn/&amp;quot;x")},
      {"http://<script>", links, "http://&lt;script&gt;"},
      {"http:// https://. xhttp://a.cn", links, "http:// https://. xhttp://a.cn"},
      {"javascript:alert(1) ftp://a.cn data:text/html,x", links,
       "javascript:alert(1) ftp://a.cn data:text/html,x"},
      {"javascript:http://a.cn", links, "javascript:" + Link("http://a.cn", "http://a.cn")},
      {"a http://a.cn/?x=1&y='2' b", cleanedLinks,
       "a " + Link("http://a.cn/?x=1-y=", "http://a.cn/?x=1-y=") + "-2- b"},
  };
  for (const Case& c : cases) EXPECT_EQ(ShownTyped(c.text, c.rules), c.shown) << c.text;
}

// Whatever is typed, the line holds no markup of its own but its links, and no byte
// that would end a script string or an attribute.
TEST(TypedText, HostileTextStaysText) {
  TypedRules rules;
  rules.keepTyped = true;
  rules.links = true;
  for (const char* text : {
           "');alert(1);('",
           "\\');top.pwned=2;//",
           "\"><img src=x onerror=alert(3)>",
           "</script><script>alert(4)</script>",
           "http://x/\"><svg/onload=alert(5)>",
           "http://x/'onmouseover='alert(6)",
           "https://x/\\');alert(7)//",
           "http://x/</a><a href=javascript:alert(8)>",
           "http://http://x",
           "&#39;);alert(9);('",
           "http://x/&#34;onclick=alert(10)//",
       }) {
    for (bool refs : {false, true}) {
      rules.keepCharRefs = refs;
      std::string text_only = WithoutLinks(ShownTyped(text, rules));
      EXPECT_EQ(text_only.find_first_of("<>\"'\\"), std::string::npos) << text << " " << text_only;
    }
  }
}

TEST(TypedText, FindsTheEndOfAnAddress) {
  struct Case {
    const char* text;
    size_t length;
  } cases[] = {
      {"http://a", 8},       {"https://a.cn/b c", 14},
      {"http://a.cn).", 11}, {"http://a.cn\xb4\xf3", 11},
      {"http://", 0},        {"http:/a", 0},
      {"mailto:a@b", 0},     {"http://a\tb", 8},
      {"http://a\\b", 8},
  };
  for (const Case& c : cases) EXPECT_EQ(WebAddressLength(c.text), c.length) << c.text;
}
