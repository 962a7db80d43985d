// The checker behind the push-format fuzz target: it passes the server's fragments and
// names every way a value can break out of them.
#include <gtest/gtest.h>

#include <string>

#include "fuzz/FragmentChecker.h"

namespace {
const std::string S = "<script language=\"javascript\"> self.scrollBy(0,100);</script>";

// The selfword copy of line, which must already be written for a single-quoted string.
std::string C(const std::string& line) {
  return "<script language=\"javascript\">\r\nparent.selfword.document.write('" + line +
         "');\r\nparent.selfword.document.write('<script language=\"javascript\">"
         "self.scrollBy(0,100)<\\/script>');\r\n</script>\r\n";
}

const std::string kLine =
    "<font class=\"message\" color=#0000ff>→<a href=javascript:parent.choose(\"bob\"); "
    "target=form>bob</A> 对 <a href=javascript:parent.choose(\"大家\"); \" \" "
    "target=form>大家</A>说:你好</font><br>";

// A line whose body is text, in the public form seen by a third user.
std::string Public(const std::string& speaker, const std::string& colour, const std::string& body) {
  return "<font class=\"message\" color=" + colour + "><a href=javascript:parent.choose(\"" +
         speaker + "\"); target=form>" + speaker + "</A>" + body + "</font><br>" + S;
}
}  // namespace

TEST(FragmentChecker, PassesTheServersFragments) {
  const std::string fragments[] = {
      kLine + C(kLine) + S,
      Public("bob", "\"#000000\"", "说:你好"),
      // A whisper with no addressee (the evidence notice) stops its link early.
      "<div ><font class=\"message\" color=#ff0000 >悄悄话 <a "
      "href=javascript:parent.choose(\"bob\"); target=form>bob</A> 对 <a "
      "href=javascript:parent.choose(\"\"); target=form>证据</font></div>" +
          S,
      "<div align=\"LEFT\"><font class=\"sysmessage\">系统公告: <a "
      "href=javascript:parent.choose('bob(1)'); target=form>bob(1)</A>&nbsp;进来了</font></div>\n" +
          S,
      // Escaped for its string, the copy may carry quotes, backslashes, line ends and end tags.
      C("<font class=\\\"message\\\">it\\'s a \\\\ <\\/font>\\r\\n<br>") + S,
      "a < b, 1<2" + S,  // a '<' that opens nothing is text
      // A web address of a line, as [text] links writes it, also in the copy.
      Public("bob", "#000",
             "说:<a href=\"http://a.cn/?b=1&amp;c=2\" target=\"_blank\" "
             "rel=\"noopener noreferrer\">http://a.cn/?b=1&amp;c=2</a>") +
          C("<a href=\\\"https://a.cn\\\" target=\\\"_blank\\\" rel=\\\"noopener "
            "noreferrer\\\">https://a.cn<\\/a>") +
          S,
  };
  for (const std::string& f : fragments) EXPECT_EQ(CheckFragment(f), "") << f;
}

TEST(FragmentChecker, NamesEveryBreakOut) {
  const struct {
    std::string fragment;
    std::string fault;  // the start of the report
  } cases[] = {
      {C("it's") + S, "a line end inside a script string"},          // quote ends the string
      {C("ends in \\") + S, "a line end inside a script string"},    // backslash swallows it
      {C("line\r\nnext") + S, "a line end inside a script string"},  // raw line end
      // A GBK lead byte takes the backslash that escapes the quote as its trail byte.
      {C("\xb0\\'x") + S, "a line end inside a script string"},
      {C("x</script><script>alert(1)//") + S, "a script string left open"},
      {C("\\x3cimg src=x onerror=alert(1)\\x3e") + S,
       "in the selfword copy: a tag the server does not write: <img>"},
      {C("<a href=javascript:alert(1)>x<\\/a>") + S, "in the selfword copy: a link script"},
      {"<script>alert(1)</script>", "a script that is not the server's"},
      {"<script language=\"javascript\"><!--<script></script>", "a comment opener inside a script"},
      {"<script language=\"javascript\"> self.scrollBy(0,100);", "a script left open"},
      {Public("a\");alert(1);//", "#000", "hi"), "a link script that is not the server's"},
      {Public("a b", "#000", "hi"), "a script string left open in a link"},
      {Public("a\\", "#000", "hi"), "a script string left open in a link"},
      {Public("a%22);alert(1);//", "#000", "hi"), "a link script that is not the server's"},
      {Public("a&quot;);alert(1);//", "#000", "hi"), "a link script that is not the server's"},
      {"<a href=javascript:parent.choose('a'+alert(1)+''); target=form>x</A>",
       "a link script that is not the server's"},
      {"<a href=http://elsewhere/>x</A>", "a link that is not the server's"},
      {"<a href=\"http://x/\" target=\"_blank\">x</A>", "a link that is not the server's"},
      {"<a href=\"http://x/&quot;onclick=alert(1)\" target=\"_blank\" "
       "rel=\"noopener noreferrer\">x</A>",
       "a web address with a byte that ends it"},
      {"<a href=\" http://x/\" target=\"_blank\" rel=\"noopener noreferrer\">x</A>",
       "a link that is not the server's"},
      {Public("bob", "red onmouseover=alert(1)", "hi"), "an attribute the server does not write"},
      {Public("bob", "#000", "<img src=x onerror=alert(1)>"), "a tag the server does not write"},
      {Public("bob", "#000", "<!-- x -->"), "a comment or declaration"},
      {"<font class=\"message>hi</font>", "an attribute quote left open"},
      {"hi <font class=\"message\"", "a tag left open"},
  };
  for (const auto& c : cases) {
    std::string got = CheckFragment(c.fragment);
    EXPECT_EQ(got.substr(0, c.fault.size()), c.fault) << c.fragment << "\n gave: " << got;
  }
}
