// The default tree's descriptions: the text listing and the XML entries.
#include <iterator>
#include <memory>
#include <string>

#include "tamvox/preproc_tuning.h"
#include "tuning_api/tuning_strings.h"
#include "tuning_definitions/create_tuning.h"
#include "tuning_framework/component_type_map.h"
#include "tuning_framework/tunable_module.h"

namespace {

struct TreeDeleter {
  void operator()(tunable::TunableModule* tree) const { tree->Destroy(); }
};
using Tree = std::unique_ptr<tunable::TunableModule, TreeDeleter>;

// The XML description: the entries by key and the top component's text.
struct XmlDescription {
  tunable::ComponentTypeMap entries;
  std::string subsystem;
};

XmlDescription DescribeXml() {
  const Tree tree(tunable::CreateTuning("default"));
  XmlDescription description;
  description.subsystem = tree->ToXml(description.entries, true);
  return description;
}

// Entry `index` of the description: its key or its text; null past the end.
char* XmlEntryPart(std::uint32_t index, bool key) noexcept {
  try {
    const XmlDescription description = DescribeXml();
    if (index >= description.entries.size()) return nullptr;
    const auto entry = std::next(description.entries.begin(), index);
    return tamvox::tuning_api::CopyOut(key ? entry->first : entry->second);
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

extern "C" {

char* tamvox_tuning_text(void) {
  try {
    return tamvox::tuning_api::CopyOut(Tree(tunable::CreateTuning("default"))->ToText());
  } catch (...) {
    return nullptr;
  }
}

uint32_t tamvox_tuning_xml_count(void) {
  try {
    return static_cast<uint32_t>(DescribeXml().entries.size());
  } catch (...) {
    return 0;
  }
}

char* tamvox_tuning_xml_key(uint32_t index) {
  return XmlEntryPart(index, true);
}

char* tamvox_tuning_xml_entry(uint32_t index) {
  return XmlEntryPart(index, false);
}

char* tamvox_tuning_xml_subsystem(void) {
  try {
    return tamvox::tuning_api::CopyOut(DescribeXml().subsystem);
  } catch (...) {
    return nullptr;
  }
}

}  // extern "C"
