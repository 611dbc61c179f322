/*
 * Builds a folder tree of served files ("res"), a sibling whose name starts with the served
 * folder's ("res2") and a file outside both, plus symlinks leading out of and within "res". It
 * then maps a base address onto "res" through PyrelLocalProxy, which registers its protocol in a
 * UrlProtocolRegistry. The tests check mapping ids and reference counts, registration lifetime,
 * served bodies and MIME types, a base with a port, refusal of every escape from the folder, and a
 * request whose mapping was removed.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <variant>

#include "platform/runtime/AtomicFile.h"
#include "platform/runtime/Directories.h"
#include "platform/runtime/testing/TemporaryDirectory.h"
#include "quillet/messaging/PyrelLocalProxy.h"
#include "quillet/messaging/PyrelLocalProxyNSURLProtocol.h"

namespace quillet::messaging {
namespace {

// Requests are formed by appending a path to this base, so a path not starting with "/" makes a
// sibling name such as ".../app2".
constexpr const char* kBase = "https://res.example.com/app";

class PyrelLocalProxyTest : public ::testing::Test {
 protected:
  // link.txt points at the outside file and linkdir at the sibling folder; both must be refused.
  // inner.html points within "res" and must be served.
  PyrelLocalProxyTest() {
    write("res/img/logo.PNG", "png-bytes");
    write("res/page.html", "<html></html>");
    write("res/data.bin", "raw");
    write("res/my file.txt", "spaced");
    write("res2/secret.txt", "sibling secret");
    write("outside.txt", "outside secret");
    EXPECT_EQ(::symlink((folder_ / "outside.txt").c_str(), (folder_ / "res/link.txt").c_str()), 0);
    EXPECT_EQ(::symlink((folder_ / "res2").c_str(), (folder_ / "res/linkdir").c_str()), 0);
    EXPECT_EQ(::symlink((folder_ / "res/page.html").c_str(), (folder_ / "res/inner.html").c_str()),
              0);
  }

  // Both helpers return an error value on failure. ASSERT here only leaves this helper, not the
  // test.
  void write(const std::string& relative, const std::string& contents) {
    ASSERT_FALSE(platform::createParentDirectories(folder_ / relative, 0755));
    ASSERT_FALSE(platform::writeFileAtomically(folder_ / relative, contents, 0644));
  }

  // The first mapping's id is 1. The protocol is looked up for a page under the base, so it is
  // non-null only when registration happened.
  std::shared_ptr<platform::webkit::UrlProtocol> mapped() {
    EXPECT_EQ(proxy_->addMappingFromBaseUrl(kBase, folder_ / "res"), 1u);
    return registry_->protocolForUrl(std::string(kBase) + "/page.html");
  }

  platform::testing::TemporaryDirectory folder_;
  std::shared_ptr<platform::webkit::UrlProtocolRegistry> registry_ =
      std::make_shared<platform::webkit::UrlProtocolRegistry>();
  std::shared_ptr<PyrelLocalProxy> proxy_ = PyrelLocalProxy::create(registry_);
};

// Each repeated add of the same base and folder returns a new id and raises the count. Ids are not
// reused after removal (the next is 3). Unknown ids are ignored, and a repeated id in one call
// drops only one reference. The same base with another folder, or an empty base, is refused. The
// protocol stays registered only while a mapping exists.
TEST_F(PyrelLocalProxyTest, MappingsAreCountedAndTheProtocolRegisteredWhileAnyExists) {
  const std::string url = std::string(kBase) + "/page.html";
  EXPECT_FALSE(registry_->protocolForUrl(url));
  EXPECT_EQ(proxy_->addMappingFromBaseUrl(kBase, folder_ / "res"), 1u);
  EXPECT_EQ(proxy_->addMappingFromBaseUrl(kBase, folder_ / "res"), 2u);
  EXPECT_FALSE(proxy_->addMappingFromBaseUrl(kBase, folder_ / "res2"));
  EXPECT_FALSE(proxy_->addMappingFromBaseUrl("", folder_ / "res"));
  ASSERT_TRUE(proxy_->findMappingForUrl(url));
  EXPECT_EQ(proxy_->findMappingForUrl(url)->referenceCount, 2);
  EXPECT_EQ(proxy_->findMappingForUrl(url)->path, folder_ / "res");
  EXPECT_TRUE(registry_->protocolForUrl(url));

  proxy_->removeMappingWithId(1);
  proxy_->removeMappingWithId(7);
  EXPECT_TRUE(proxy_->hasMappingForUrl(url));
  proxy_->removeMappingsWithIds({2, 2});
  EXPECT_FALSE(proxy_->hasMappingForUrl(url));
  EXPECT_FALSE(registry_->protocolForUrl(url));
  EXPECT_EQ(proxy_->addMappingFromBaseUrl(kBase, folder_ / "res2"), 3u);
}

// Query and fragment are dropped before lookup, "%20" is decoded, and the MIME type comes from the
// extension regardless of case. An unknown extension gives an empty type. The length and URL echo
// the request.
TEST_F(PyrelLocalProxyTest, ServesFilesWithTheirTypeQueryAndFragmentIgnored) {
  const auto protocol = mapped();
  ASSERT_TRUE(protocol);
  const struct {
    const char* path;
    const char* body;
    const char* type;
  } cases[] = {
      {"/img/logo.PNG?v=3", "png-bytes", "image/png"},
      {"/page.html#top", "<html></html>", "text/html; charset=utf-8"},
      {"/data.bin", "raw", ""},
      {"/my%20file.txt", "spaced", "text/plain"},
      {"/inner.html", "<html></html>", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    const std::string url = std::string(kBase) + c.path;
    const auto result = protocol->startLoading(url);
    const auto* answer = std::get_if<platform::webkit::UrlProtocol::Answer>(&result);
    ASSERT_TRUE(answer) << c.path;
    EXPECT_EQ(answer->body, c.body);
    EXPECT_EQ(answer->response.statusCode, 200);
    EXPECT_EQ(answer->response.mimeType, c.type);
    EXPECT_EQ(answer->response.expectedContentLength,
              static_cast<std::int64_t>(std::string(c.body).size()));
    EXPECT_EQ(answer->response.url, url);
  }
  // Served once, a file is answered from memory even after it changed.
  write("res/page.html", "changed");
  const auto again = protocol->startLoading(std::string(kBase) + "/page.html");
  EXPECT_EQ(std::get<platform::webkit::UrlProtocol::Answer>(again).body, "<html></html>");
}

// The query must be stripped without losing ":8080", or the request would not match the base.
TEST_F(PyrelLocalProxyTest, ABaseWithAPortKeepsItWhenTheRequestHasAQuery) {
  constexpr const char* kPortBase = "http://127.0.0.1:8080/app";
  ASSERT_EQ(proxy_->addMappingFromBaseUrl(kPortBase, folder_ / "res"), 1u);
  const std::string url = std::string(kPortBase) + "/page.html?v=1";
  const auto protocol = registry_->protocolForUrl(url);
  ASSERT_TRUE(protocol);
  const auto result = protocol->startLoading(url);
  const auto* answer = std::get_if<platform::webkit::UrlProtocol::Answer>(&result);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->body, "<html></html>");
}

// Every case is accepted by canInitWithRequest and fails only when loading, with domain
// "PyrelLocalProxy" and code 404. Literal and encoded "..", an encoded slash, the sibling prefix,
// symlinks out, a doubled slash, an encoded NUL, a bad escape, and an empty or bare "/" path are
// all invalid. A missing file or a directory is "not found".
TEST_F(PyrelLocalProxyTest, RefusesEveryWayOutOfTheFolder) {
  const auto protocol = mapped();
  ASSERT_TRUE(protocol);
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"/../outside.txt", "Local mapping is not valid."},
      {"/img/../../outside.txt", "Local mapping is not valid."},
      {"/%2e%2e/outside.txt", "Local mapping is not valid."},
      {"/%2E%2E%2Foutside.txt", "Local mapping is not valid."},
      {"/img/%2e%2e/%2e%2e/outside.txt", "Local mapping is not valid."},
      {"2/secret.txt", "Local mapping is not valid."},  // sibling sharing the prefix
      {"/link.txt", "Local mapping is not valid."},
      {"/linkdir/secret.txt", "Local mapping is not valid."},
      {"/img//logo.PNG", "Local mapping is not valid."},
      {"/page.html%00.png", "Local mapping is not valid."},
      {"/%zz", "Local mapping is not valid."},
      {"", "Local mapping is not valid."},
      {"/", "Local mapping is not valid."},
      {"/missing.png", "Local file not found"},
      {"/img", "Local file not found"},
  };
  for (const auto& c : cases) {
    const std::string url = std::string(kBase) + c.path;
    EXPECT_TRUE(protocol->canInitWithRequest(url)) << c.path;
    const auto result = protocol->startLoading(url);
    const auto* error = std::get_if<platform::Error>(&result);
    ASSERT_TRUE(error) << c.path;
    EXPECT_EQ(error->domain, "PyrelLocalProxy");
    EXPECT_EQ(error->code, 404);
    EXPECT_EQ(error->description, c.error) << c.path;
  }
}

// Checks the path mapping directly. A symlink into the sibling gives no path, while a plain file
// maps to its full path under the folder.
TEST_F(PyrelLocalProxyTest, FolderPrefixOfASiblingIsNotTheFolder) {
  // The base ends in "/" and the folder's name is a prefix of its sibling's.
  ASSERT_TRUE(proxy_->addMappingFromBaseUrl("https://res.example.com/", folder_ / "res"));
  ASSERT_EQ(::symlink((folder_ / "res2/secret.txt").c_str(), (folder_ / "res/s.txt").c_str()), 0);
  EXPECT_FALSE(proxy_->mapUrlToLocalPath("https://res.example.com/s.txt"));
  EXPECT_EQ(proxy_->mapUrlToLocalPath("https://res.example.com/data.bin"),
            folder_ / "res/data.bin");
}

// A protocol fetched while the mapping existed still fails once the mapping is gone, since the
// lookup happens at load time.
TEST_F(PyrelLocalProxyTest, RequestWhoseMappingWasRemovedFails) {
  const auto protocol = mapped();
  ASSERT_TRUE(protocol);
  proxy_->removeMappingWithId(1);
  const auto result = protocol->startLoading(std::string(kBase) + "/page.html");
  ASSERT_TRUE(std::holds_alternative<platform::Error>(result));
  EXPECT_EQ(std::get<platform::Error>(result).description, "Local mapping is not valid.");
}

}  // namespace
}  // namespace quillet::messaging
