// Every named text id of the layers is a text of the English language module, and no id has
// two names.
#include "EnglishTexts.h"

#include "api/link/ApiTextIds.h"
#include "gui/panes/PaneTextIds.h"
#include "gui/shell/TextIds.h"
#include "gui/shell/base/BaseTextIds.h"
#include "gui/shell/base/ResourceText.h"
#include "gui/wizards/WizardTextIds.h"
#include "platform/base/TextIdList.h"

#include <gtest/gtest.h>

#include <map>
#include <span>
#include <string>
#include <utility>

namespace {

using quarn::platform::NamedTextId;

// Both tests walk this table, so a list of ids left out here is checked by neither. The string is
// only the label shown in a failure.
const std::pair<const char*, std::span<const NamedTextId>> kLayers[] = {
    {"api", quarn::api::text::kApiTextIds},       {"shell base", quarn::shell::text::kShellBaseTextIds},
    {"shell", quarn::shell::text::kShellTextIds}, {"wizards", quarn::wizards::text::kWizardTextIds},
    {"panes", quarn::panes::text::kPaneTextIds},
};

TEST(TextIdsTest, EveryNamedIdIsAnEnglishText)
{
  quarn::test::EnglishTexts texts;
  // Stops here, since without the English texts the lookups below would say nothing about the ids.
  ASSERT_TRUE(texts.Loaded());
  for (const auto& [layer, ids] : kLayers) {
    // An empty list would otherwise pass, as the loop below would have nothing to check.
    EXPECT_FALSE(ids.empty()) << layer;
    for (const NamedTextId& named : ids)
      EXPECT_TRUE(quarn::shell::FindResourceText(named.id).has_value())
          << layer << ": " << named.name << " = " << named.id << " is not in lang/0409/strings.txt";
  }
}

TEST(TextIdsTest, NoIdHasTwoNames)
{
  // One map serves all the layers, so an id shared by two layers is caught as well as one repeated
  // within a layer.
  std::map<UINT, std::string> seen;
  for (const auto& [layer, ids] : kLayers) {
    for (const NamedTextId& named : ids) {
      const std::string where = std::string(layer) + " " + named.name;
      // When the id is already there, emplace keeps the old entry and returns it, so the failure
      // can show the first name beside the new one.
      const auto [it, added] = seen.emplace(named.id, where);
      EXPECT_TRUE(added) << named.id << " is named both " << it->second << " and " << where;
    }
  }
}

}  // namespace
