// The rewrite of the marketplace login page, the classification of a refused
// login, and the limit of the script proxy.
#include <gtest/gtest.h>

#include "LoopbackServer.h"
#include "TempFolder.h"
#include "base/Charset.h"
#include "market/CookieJar.h"
#include "market/HttpClient.h"
#include "market/LoginPage.h"
#include "market/ScriptProxy.h"
#include "store/SystemConfig.h"
#include "tests/store/StoreFixture.h"

namespace Quorvel {
namespace {

LoginPageAddresses addresses() {
  LoginPageAddresses a;
  a.marketLoginPage = "https://login.example.com/member/login.jhtml";
  a.localLogin = "http://127.0.0.1:20000/?do=login&token=K";
  a.scriptUtf8 = "http://127.0.0.1:20000/?do=getJs&charset=utf-8&token=K&url=";
  a.scriptGbk = "http://127.0.0.1:20000/?do=getJs&charset=gbk&token=K&url=";
  a.makerBase = "http://maker.example:8080";
  return a;
}

size_t count(const std::string& text, const std::string& needle) {
  size_t n = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

TEST(LoginPageRewrite, TheFourReplacementsInTheirOrder) {
  const std::string page =
      "<html><head><script>if(window.top !== window.self){top.location=self.location;}</script></head><body>"
      "<form action=\"https://login.example.com/member/login.jhtml\" method=\"post\">"
      "<input type=\"checkbox\" name=\"longLogin\" value=\"1\" /></form>"
      "<a href=\"http://login.example.com/member/login.jhtml?style=mini&amp;x=1\">quick</a>"
      "<a href=\"https://login.example.com/member/reg.htm\">reg</a></body></html>";
  const std::string info = "{\"auto\":1,\"pwd\":\"p\",\"user\":\"u\"}\n";
  const std::string out = rewriteLoginPage(page, addresses(), info);

  EXPECT_NE(out.find("<script>if ( false ){top.location"), std::string::npos);
  EXPECT_EQ(out.find("login.example.com/member/login.jhtml"), std::string::npos)
      << "no address of the marketplace login page is left, on either scheme, query and all";
  EXPECT_EQ(count(out, "action=\"http://127.0.0.1:20000/?do=login&token=K\""), 1u);
  EXPECT_EQ(count(out, "href=\"http://127.0.0.1:20000/?do=login&token=K\">quick"), 1u);
  EXPECT_NE(out.find("https://login.example.com/member/reg.htm"), std::string::npos) << "other pages stay";
  EXPECT_NE(out.find("name=\"longLogin\" checked=\"checked\" value=\"1\""), std::string::npos);

  const std::string block = loginScriptBlock(addresses(), info);
  EXPECT_EQ(count(out, block), 1u);
  EXPECT_LT(out.find(block), out.find("<body>"));
  EXPECT_EQ(count(out, "</head>"), 1u) << "the block ends with the head's end";
}

TEST(LoginPageRewrite, ScriptBlockPiecesAndCloseScript) {
  EXPECT_EQ(loginScriptBlock(addresses(), "{}\n"),
            "<script src=\"http://127.0.0.1:20000/?do=getJs&charset=utf-8&token=K&url=http://maker.example:8080"
            "/js/jquery-1.8.0.min.js\" charset=\"utf-8\" ></script><script type=\"text/javascript\" "
            "src=\"http://127.0.0.1:20000/?do=getJs&charset=utf-8&token=K&url=http://maker.example:8080"
            "/js/jquery-ui-1.8.23.custom.min.js\" charset=\"utf-8\" ></script><link rel=\"stylesheet\" "
            "type=\"text/css\" href=\"http://maker.example:8080/image/css/flick/jquery-ui-1.8.23.custom.css\" "
            "charset=\"utf-8\"  /><script  src=\"http://127.0.0.1:20000/?do=getJs&charset=gbk&token=K&url="
            "http://maker.example:8080/vendara2012/1100/js/login.js\"></script><script>var loginInfo={}\n;"
            "</script></head>");
  EXPECT_EQ(loginCloseScript("http://maker.example:8080"),
            "<script>window.location='http://maker.example:8080/vendara2012/1100/loginClose.html';</script>");
}

TEST(LoginPageRewrite, AnEmptyPageStaysEmpty) { EXPECT_EQ(rewriteLoginPage("", addresses(), "{}\n"), ""); }

std::string withMessage(const std::string& inner) {
  return gbk("<!--标准登录框--><form><div id=\"J_Message\"  class=\"login-msg msg\">" + inner +
             "</div>\n<input type=\"hidden\" />\n<!--登录的错误信息结束--></form>");
}

TEST(LoginFailure, ClassifiedByTheMarketplacesAnswer) {
  EXPECT_EQ(classifyLoginFailure(withMessage("<p>您输入的密码和账户名不匹配，请重新输入。</p>")), gbk("密码错误"));
  EXPECT_EQ(classifyLoginFailure(withMessage("<p>为了您的账号安全，请输入验证码。</p>")), gbk("登录失败！"));
  EXPECT_EQ(classifyLoginFailure(withMessage("\n\t<p class=\"error\" >\n\t\t该账户已被冻结，<a href=\"/h\">查看详情</a>"
                                             "&nbsp;&amp;\n\t</p>\n")),
            gbk("该账户已被冻结， 查看详情 &"));
  EXPECT_EQ(classifyLoginFailure(gbk("<!--标准登录框--> no message area")), gbk("登录失败！"));
  EXPECT_EQ(classifyLoginFailure(withMessage("<p> </p>")), gbk("登录失败！")) << "an empty message is no message";
  // The end marker must follow: a message area elsewhere is not the one.
  EXPECT_EQ(classifyLoginFailure(gbk("<div id=\"J_Message\"  class=\"login-msg msg\">x</div>")), gbk("登录失败！"));
}

TEST(LoginFailure, LongMessagesAreCutBetweenCharacters) {
  std::string many;
  for (int k = 0; k < 150; ++k) many += "乕";  // trail byte 0x5C
  std::string message = classifyLoginFailure(withMessage(many));
  EXPECT_EQ(message.size(), kMaxLoginMessageBytes);
  EXPECT_EQ(message, gbk(many).substr(0, kMaxLoginMessageBytes));
}

TEST(LoginFailure, TroublePageEscapesTheMessage) {
  std::string page = loginTroublePage("<b>\"x\"&", "http://127.0.0.1:1/?do=login&token=K");
  EXPECT_NE(page.find("&lt;b&gt;&quot;x&quot;&amp;"), std::string::npos);
  EXPECT_NE(page.find("href=\"http://127.0.0.1:1/?do=login&token=K\""), std::string::npos);
}

TEST(ScriptProxyLimit, OnlyPlainAddressesOnTheGivenOrigins) {
  const std::vector<std::string> bases = {"http://127.0.0.1:18080", "https://login.example.com",
                                          "http://Shop.Example.com"};
  EXPECT_TRUE(isAddressOn("http://127.0.0.1:18080/js/jquery-1.8.0.min.js", bases));
  EXPECT_TRUE(isAddressOn("https://login.example.com:443/a.js?v=1", bases));
  EXPECT_TRUE(isAddressOn("http://shop.example.com:80/x.js", bases));
  EXPECT_TRUE(isAddressOn("http://127.0.0.1:18080", bases));

  EXPECT_FALSE(isAddressOn("http://127.0.0.1:18081/js/a.js", bases)) << "another port";
  EXPECT_FALSE(isAddressOn("http://login.example.com/a.js", bases)) << "another scheme";
  EXPECT_FALSE(isAddressOn("http://evil.example/a.js", bases));
  EXPECT_FALSE(isAddressOn("http://127.0.0.1:18080@evil.example/a.js", bases));
  EXPECT_FALSE(isAddressOn("http://evil.example/?http://127.0.0.1:18080/", bases));
  EXPECT_FALSE(isAddressOn("file:///etc/passwd", bases));
  EXPECT_FALSE(isAddressOn("ftp://127.0.0.1:18080/a.js", bases));
  EXPECT_FALSE(isAddressOn("HTTP://127.0.0.1:18080/a.js", bases));
  EXPECT_FALSE(isAddressOn("http://127.0.0.1:18080/a b.js", bases));
  EXPECT_FALSE(isAddressOn("http://127.0.0.1:18080\\@evil.example/", bases));
  EXPECT_FALSE(isAddressOn("", bases));
  EXPECT_FALSE(isAddressOn("http://127.0.0.1:18080/a.js", {}));
}

class ScriptFetch : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    CookieJar::instance()->open(folder_.file("cookie.txt"));
  }
  testing::TempFolder folder_;
};

TEST_F(ScriptFetch, FetchesOnlyFromTheConfiguredHostsAndStaysOnThem) {
  testing::LoopbackServer foreign([](const testing::SeenRequest&) { return testing::answer(200, "stolen();"); });
  testing::LoopbackServer maker([&foreign](const testing::SeenRequest& request) {
    if (request.target == "/away.js") return testing::answer(302, "", "Location: " + foreign.url("/x.js") + "\r\n");
    if (request.target == "/missing.js") return testing::answer(404, "<h1>Not found</h1>");
    return testing::answer(200, "var ok = 1;");
  });
  SystemConfig::instance()->set(getDb(), "maker_base", maker.url(""));

  const Env env;
  EXPECT_EQ(fetchScript(env, maker.url("/js/a.js")), "var ok = 1;");
  EXPECT_EQ(fetchScript(env, maker.url("/away.js")), "") << "a redirect off the allowed hosts is not followed";
  EXPECT_EQ(fetchScript(env, maker.url("/missing.js")), "") << "an error page is no script";
  EXPECT_EQ(fetchScript(env, foreign.url("/x.js")), "");
  EXPECT_TRUE(foreign.requests().empty());

  // A configured marketplace host is allowed too.
  SystemConfig::instance()->set(getDb(), "market_base", foreign.url(""));
  EXPECT_EQ(fetchScript(env, foreign.url("/x.js")), "stolen();");
}

}  // namespace
}  // namespace Quorvel
