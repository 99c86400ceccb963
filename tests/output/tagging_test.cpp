// The tag goes into every forwarded event, whether the event is still a map
// or a chunk worker already rendered it as text.
#include <gtest/gtest.h>

#include "evtx/map/sable.h"
#include "output/output.h"

namespace {

evtx::SableMapPtr Rendered(const std::string& json) {
  auto map = std::make_unique<evtx::SableMap>();
  map->SetRendered(evtx::TextForm(json));
  return map;
}

TEST(Tagging, RenderedEventsGetTheTagInKeyOrder) {
  struct Case {
    const char* json;
    const char* tagged;
  };
  const Case cases[] = {
      {R"({"Event":{"System":{"EventID":"4624"}}})", R"({"Event":{"System":{"EventID":"4624"}},"tags":"a\u003cb"})"},
      {R"({})", R"({"tags":"a\u003cb"})"},
      // Root keys after "tags", one written with an escape that must be
      // read as the character it stands for (é sorts after "tags").
      {R"({"zeta":{}})", R"({"tags":"a\u003cb","zeta":{}})"},
      {R"({"t\u00e9":"x"})", R"({"tags":"a\u003cb","t\u00e9":"x"})"},
      {R"({"t\u003c":"x"})", R"({"t\u003c":"x","tags":"a\u003cb"})"},
      // An event whose root is "tags" gets it replaced, as adding the key to
      // the map would.
      {R"({"tags":{"x":"1"}})", R"({"tags":"a\u003cb"})"},
  };
  for (const Case& c : cases) {
    evtx::SableMapPtr event = Rendered(c.json);
    std::string out;
    output::AppendTaggedJSON(out, *event, "a<b");
    EXPECT_EQ(out, c.tagged) << c.json;
  }
}

TEST(Tagging, MapsGetTheTagAsAnEntry) {
  auto system = std::make_unique<evtx::SableMap>();
  system->Set("EventID", evtx::SableElement("4624"));
  evtx::SableMap event;
  event.Set("Event", evtx::SableElement(std::move(system)));
  std::string out;
  output::AppendTaggedJSON(out, event, "");
  EXPECT_EQ(out, R"({"Event":{"EventID":"4624"},"tags":""})");
  EXPECT_TRUE(event.Contains("tags"));
}

}  // namespace
