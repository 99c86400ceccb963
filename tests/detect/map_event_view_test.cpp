// The view rules read events through: fields by name from an event's map,
// or from a map whose leaves stand for values given elsewhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "detect/match/map_event_view.h"

namespace {

using evtx::SableElement;
using evtx::SableMap;

// Event/System/{EventID, Channel}, Event/EventData/{Image, Threat Name, Ports}.
std::unique_ptr<SableMap> Event(std::string image, std::string threat, std::string channel) {
  auto system = std::make_unique<SableMap>();
  system->Set("EventID", SableElement(std::string("4688")));
  system->Set("Channel", SableElement(std::move(channel)));
  auto data = std::make_unique<SableMap>();
  data->Set("Image", SableElement(std::move(image)));
  data->Set("Threat Name", SableElement(std::move(threat)));
  evtx::U16List ports;
  ports.present = true;
  ports.items = {80, 443};
  data->Set("Ports", SableElement(std::move(ports)));
  auto event = std::make_unique<SableMap>();
  event->Set("System", SableElement(std::move(system)));
  event->Set("EventData", SableElement(std::move(data)));
  auto root = std::make_unique<SableMap>();
  root->Set("Event", SableElement(std::move(event)));
  return root;
}

// Leaves whose text starts with "@" stand for that text upper-cased; every
// value made is counted.
class UpperLeaves final : public evtx::LeafValues {
 public:
  const SableElement& Value(const SableElement& leaf, SableElement& made) const override {
    if (!leaf.IsText() || leaf.text().empty() || leaf.text()[0] != '@') return leaf;
    ++made_;
    std::string text = leaf.text().substr(1);
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    made = SableElement(std::move(text));
    return made;
  }
  mutable int made_ = 0;
};

std::vector<std::string> Read(const detect::MapEventView& view, const std::string& name, detect::FieldState* state) {
  std::vector<std::string_view> values;
  *state = view.Field(name, &values);
  return {values.begin(), values.end()};
}

TEST(MapEventView, ReadsLeavesThroughTheirValuesOncePerEvent) {
  struct Case {
    std::string name;
    detect::FieldState state;
    std::vector<std::string> values;
  };
  const std::vector<Case> cases = {
      {"Image", detect::FieldState::Values, {"C:\\CMD.EXE"}},
      {"ThreatName", detect::FieldState::Values, {"EICAR"}},
      {"Channel", detect::FieldState::Values, {"Security"}},
      {"EventID", detect::FieldState::Values, {"4688"}},
      {"Ports", detect::FieldState::Values, {"80", "443"}},
      {"CommandLine", detect::FieldState::Absent, {}},
  };
  const auto planned = Event("@c:\\cmd.exe", "@eicar", "Security");
  UpperLeaves leaves;
  detect::MapEventView view;
  for (int event = 0; event < 2; ++event) {
    view.Reset(*planned, leaves, 4688);
    // Each name read twice, from a text of its own each time (the view
    // must not keep the caller's).
    for (int pass = 0; pass < 2; ++pass) {
      for (const Case& c : cases) {
        detect::FieldState state;
        EXPECT_EQ(Read(view, std::string(c.name), &state), c.values) << c.name;
        EXPECT_EQ(state, c.state) << c.name;
      }
    }
    EXPECT_EQ(leaves.made_, 2 * (event + 1)) << "each leaf's value is made once per event";
  }
  std::vector<std::string> all;
  view.AnyValue(
      [](void* ctx, std::string_view text) {
        static_cast<std::vector<std::string>*>(ctx)->emplace_back(text);
        return false;
      },
      &all);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all, (std::vector<std::string>{"443", "4688", "80", "C:\\CMD.EXE", "EICAR", "Security"}));
  // The same view on an event's own map reads it as it stands.
  const auto own = Event("C:\\CMD.EXE", "EICAR", "Security");
  view.Reset(*own);
  for (const Case& c : cases) {
    detect::FieldState state;
    EXPECT_EQ(Read(view, c.name, &state), c.values) << c.name;
    EXPECT_EQ(state, c.state) << c.name;
  }
}

}  // namespace
