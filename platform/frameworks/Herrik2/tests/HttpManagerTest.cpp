/*
 * Tests HttpManager with a virtual clock and a driven queue, so time passes only through advance()
 * and queued work runs only through drain(). Fetches take their answers from a script in order,
 * the stored copy lives in memory, and an observer records each update notification. Each test
 * sets the answers and the stored data before makeManager(), because the manager reads the store
 * and schedules its first download when it is created.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/frameworks/Herrik2/HttpManager.h"
#include "platform/runtime/RecordingLogger.h"
#include "platform/runtime/VirtualClock.h"

using namespace std::chrono_literals;

namespace platform::herrik2 {
namespace {

class MemoryPersisting final : public Persisting {
 public:
  std::optional<PropertyValue::Data> storedData() const override { return data; }
  void setStoredData(const std::optional<PropertyValue::Data>& value) override { data = value; }
  std::optional<PropertyValue::Data> data;
};

// Answers each fetch with the next scripted answer, on the caller's queue.
class ScriptedFetching final : public urlsession::NetworkFetching {
 public:
  std::shared_ptr<urlsession::FetchTask> fetch(
      const std::string& url, const std::map<std::string, std::string>& /*headers*/,
      std::shared_ptr<DispatchQueue> queue, Completion completion) override {
    urls.push_back(url);
    // at() throws when a test fetches more often than it scripted answers, which fails the test
    // instead of reading past the vector.
    auto answer = answers.at(urls.size() - 1);
    // The answer arrives on the caller's queue, so it is delivered only when the test drains that
    // queue.
    queue->async([completion, answer] { completion(answer); });
    return nullptr;
  }
  std::vector<std::string> urls;
  std::vector<Result<urlsession::HttpResponse>> answers;
};

PropertyValue::Data bytes(const std::string& text) { return {text.begin(), text.end()}; }

const char* kDocument = R"({"id":7,"name":"base","version":3,"ttl":600,"abTests":{"a":"A","n":1},)"
                        R"("sections":{"Common":{"Pemmit":{"interval":60},"Flag":5}}})";

class HttpManagerTest : public ::testing::Test {
 protected:
  std::shared_ptr<HttpManager> makeManager() {
    Description description;
    description.product = 42;
    description.platform = "OSX";
    // The space and the ampersand check the query encoding: the expected address contains
    // uuid=a+b%26c.
    description.uuid = "a b&c";
    auto configuration =
        Configuration::create(Environment::test, description, "https://config.example/v1");
    // The address is https, so create() yields a configuration and the dereference holds.
    return HttpManager::create(*configuration, fetching_, persisting_, logger_, main_, center_);
  }
  std::vector<std::string> posts() const { return posted_; }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<DispatchQueue> main_ = DispatchQueue::createDriven("main", clock_);
  std::shared_ptr<ScriptedFetching> fetching_ = std::make_shared<ScriptedFetching>();
  std::shared_ptr<MemoryPersisting> persisting_ = std::make_shared<MemoryPersisting>();
  std::shared_ptr<Logger> logger_ = std::make_shared<RecordingLogger>();
  NotificationCenter center_;
  std::vector<std::string> posted_;
  // Members are initialised in declaration order, so center_ and posted_ exist before the observer
  // is registered with them.
  NotificationCenter::Registration registration_ = center_.addObserver(
      Manager::kPropertiesUpdatedNotification, [this](const Notification& notification) {
        posted_.push_back(*notification.userInfo.at(Manager::kObjectKey).asString());
      });
};

// The stored copy of a document downloaded `age` ago.
PropertyValue::Data storedCopy(const VirtualClock& clock, std::chrono::seconds age,
                               const std::string& document) {
  // Truncated to whole seconds, in the same format HttpManager stores, so a copy made here matches
  // one the manager writes at the same moment.
  const auto saved =
      std::chrono::duration_cast<std::chrono::seconds>((clock.wallNow() - age).time_since_epoch());
  return bytes(std::string(HttpManager::kStoredPrefix) + std::to_string(saved.count()) + "\n" +
               document);
}

TEST_F(HttpManagerTest, DownloadsAtOnceWithoutAStoredCopyStoresTheDocumentAndPosts) {
  fetching_->answers = {urlsession::HttpResponse{200, {}, std::string(kDocument)}};
  const auto manager = makeManager();
  // Nothing is stored yet, and the first download is only queued, so there are no properties
  // before the drain.
  EXPECT_FALSE(manager->properties());

  // Nobody asks: a new manager fetches its first configuration by itself.
  main_->drain();

  ASSERT_EQ(fetching_->urls.size(), 1u);
  EXPECT_EQ(fetching_->urls[0], "https://config.example/v1?product=42&platform=OSX&uuid=a+b%26c");
  const auto properties = manager->properties();
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->id, 7);
  EXPECT_EQ(properties->abTests, (std::map<std::string, std::string>{{"a", "A"}}));
  EXPECT_TRUE(properties->dictionary("Common", "Pemmit"));
  EXPECT_FALSE(properties->dictionary("Common", "Flag"));
  EXPECT_FALSE(properties->dictionary("Other", "Pemmit"));
  EXPECT_EQ(posts(), (std::vector<std::string>{Manager::kManagerObject}));
  EXPECT_EQ(persisting_->data, storedCopy(*clock_, 0s, kDocument));
  // The clock has not moved, so the due time is the document's ttl of 600 s from now.
  EXPECT_EQ(manager->nextDownload(), clock_->wallNow() + 600s);

  manager->downloadPropertiesIfNeeded();  // not due yet
  EXPECT_EQ(fetching_->urls.size(), 1u);
}

// When the first download of a run happens, by what is stored.
TEST_F(HttpManagerTest, FirstDownloadFollowsTheStoredCopysAge) {
  struct Case {
    const char* name;
    // What is stored, made when the case runs.
    std::function<std::optional<PropertyValue::Data>()> stored;
    std::chrono::seconds firstDownloadAfter;
    bool startsWithProperties;
  };
  const std::string oldDocument =
      R"({"id":1,"name":"old","version":1,"ttl":600,"sections":{"Common":{}}})";
  // Returns a factory instead of data because the clock keeps running across the cases, so the age
  // must be measured when each case starts.
  const auto aged = [&](std::chrono::seconds age) {
    return [this, age, oldDocument] { return storedCopy(*clock_, age, oldDocument); };
  };
  // Traced: 100 s into a 600 s ttl leaves 500 s; 700 s is overdue; a time in the future counts as
  // now, giving 600 s; a copy without a time is due at once; and a damaged time discards the whole
  // copy.
  const Case cases[] = {
      {"nothing stored", [] { return std::nullopt; }, 0s, false},
      {"downloaded 100 s ago, ttl 600 s", aged(100s), 500s, true},
      {"downloaded 700 s ago, ttl 600 s", aged(700s), 0s, true},
      {"saved in the future", aged(-5000s), 600s, true},
      {"no download time", [&] { return bytes(oldDocument); }, 0s, true},
      {"damaged time",
       [&] { return bytes(std::string(HttpManager::kStoredPrefix) + "x\n" + oldDocument); }, 0s,
       false},
  };
  // The cases share one fixture. Each manager dies at the end of its iteration, and its
  // still-queued download holds only a weak pointer, so it does nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fetching_->urls.clear();
    fetching_->answers = {urlsession::HttpResponse{200, {}, std::string(kDocument)}};
    persisting_->data = c.stored();
    const auto start = clock_->wallNow();
    const auto manager = makeManager();
    EXPECT_EQ(manager->properties() != nullptr, c.startsWithProperties);
    // Stopping one second short shows that the download waits for its due time and does not start
    // early.
    if (c.firstDownloadAfter > 0s) {
      clock_->advance(c.firstDownloadAfter - 1s);
      main_->drain();
      EXPECT_TRUE(fetching_->urls.empty());
      clock_->advance(1s);
    }
    main_->drain();
    EXPECT_EQ(fetching_->urls.size(), 1u);
    EXPECT_EQ(manager->properties()->name, "base");
    // The total advance equals the expected wait, which is zero when the download is due at once.
    EXPECT_EQ(clock_->wallNow() - start, c.firstDownloadAfter);
  }
}

TEST_F(HttpManagerTest, RetriesByItselfAnHourAfterAFailedDownload) {
  fetching_->answers = {urlsession::HttpResponse{503, {}, std::string("busy")},
                        urlsession::HttpResponse{200, {}, std::string(kDocument)}};
  const auto manager = makeManager();
  main_->drain();
  ASSERT_EQ(fetching_->urls.size(), 1u);
  EXPECT_FALSE(manager->properties());

  // One second short of the hour-long retry, so no second fetch may happen yet.
  clock_->advance(3599s);
  main_->drain();
  EXPECT_EQ(fetching_->urls.size(), 1u);
  clock_->advance(1s);
  main_->drain();
  EXPECT_EQ(fetching_->urls.size(), 2u);
  // Only the successful second download posts; the 503 response posts nothing.
  EXPECT_EQ(posts(), (std::vector<std::string>{Manager::kManagerObject}));
}

TEST_F(HttpManagerTest, HostileTtlsFallBackOrAreBounded) {
  struct Case {
    const char* ttl;
    std::chrono::seconds next;
  };
  // Traced: 1e300 is clamped to 30 days; -5 and a string fall back to 12 hours; 0, 0.5 and 60 are
  // raised to 300; and 301 is kept.
  const Case cases[] = {
      {"1e300", std::chrono::seconds(30 * 86400)},
      {"-5", 43200s},
      {"\"soon\"", 43200s},
      // Below the client's shortest update interval: kept that long, so a document that
      // asks for none is not downloaded again and again.
      {"0", 300s},
      {"0.5", 300s},
      {"60", 300s},
      {"301", 301s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ttl);
    fetching_->urls.clear();
    fetching_->answers = {urlsession::HttpResponse{
        200, {}, std::string(R"({"ttl":)") + c.ttl + R"(,"sections":{}})"}};
    // Clearing the store makes each new manager download at once.
    persisting_->data.reset();
    const auto manager = makeManager();
    main_->drain();
    EXPECT_EQ(manager->nextDownload(), clock_->wallNow() + c.next);
    // Every due time is at least 300 s away, so ten more seconds must not trigger a second fetch.
    clock_->advance(10s);
    main_->drain();
    EXPECT_EQ(fetching_->urls.size(), 1u);
    EXPECT_EQ(posts().size(), 1u);
    // Posts accumulate in the fixture across cases, so they are cleared for the next count.
    posted_.clear();
  }
}

TEST_F(HttpManagerTest, StartsFromTheStoredCopyAndKeepsItWhenADownloadFails) {
  // A copy without the time line gives properties immediately but leaves a download due at once.
  persisting_->data = bytes(kDocument);
  fetching_->answers = {urlsession::HttpResponse{500, {}, std::string("oops")},
                        urlsession::HttpResponse{200, {}, std::string("not json")}};
  const auto manager = makeManager();
  ASSERT_TRUE(manager->properties());

  // This call starts the download. The startup download still queued then finds one already
  // running and returns, so the first stage makes only one fetch.
  manager->downloadPropertiesIfNeeded();
  main_->drain();
  EXPECT_EQ(manager->nextDownload(), clock_->wallNow() + 3600s);
  clock_->advance(3600s);
  // The retry from the failed fetch is due now. The body that is not JSON fails to parse, so the
  // old properties stay in place and nothing is posted.
  manager->downloadPropertiesIfNeeded();
  main_->drain();

  EXPECT_EQ(fetching_->urls.size(), 2u);
  EXPECT_EQ(manager->properties()->name, "base");
  EXPECT_TRUE(posts().empty());
  // Failed downloads never write to the store, so the original copy remains byte for byte.
  EXPECT_EQ(persisting_->data, bytes(kDocument));
}

TEST(Herrik2ConfigurationTest, OnlyWebAddressesMakeAConfiguration) {
  EXPECT_TRUE(Configuration::create(Environment::production, {}, "http://c.example/"));
  EXPECT_FALSE(Configuration::create(Environment::production, {}, ""));
  EXPECT_FALSE(Configuration::create(Environment::production, {}, "file:///etc/passwd"));
}

}  // namespace
}  // namespace platform::herrik2
