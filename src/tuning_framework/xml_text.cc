/*
 * Builds the fixed and formatted strings of the two tuning descriptions. XmlDocumentHeader puts
 * its opening lines before the three shared constants, while FormatLimit and TextListingLine
 * format single values; no state is kept between calls.
 */
#include "tuning_framework/xml_text.h"

#include <locale>
#include <sstream>

namespace tunable {

const char kModuleGuidMapping[] =
    " Mapping=\"ModuleGuid:{xxxxxxxx-xxxx-xxxx-xxxxx-xxxxxxxxxxxx}\">";
const char kEnabledParameterLine[] =
    "<BooleanParameter Name=\"Enabled\" Mapping=\"ModuleEnable\"/>\n";
const char kSubeffectsBlockLine[] =
    "<ParameterBlock Name=\"Subeffects\" "
    "Mapping=\"ParamId:{xxxxxxxx-xxxx-xxxx-xxxxx-xxxxxxxxxxxx}:y\">\n";

std::string FormatLimit(float limit) {
  std::ostringstream out;
  // A stream takes the host's global locale, which may write "0,999969".
  out.imbue(std::locale::classic());
  // The stream's default precision is six significant digits, so 0.99996948f gives "0.999969".
  out << static_cast<double>(limit);
  return out.str();
}

std::string XmlDocumentHeader() {
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  text += "<ComponentTypeSet xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\"\n";
  text += "xsi:noNamespaceSchemaLocation=\".. / .. / .. / Schemas / ComponentTypeSet.xsd\">\n";
  text += "<ComponentType Name=\"TamvoxApo\"";
  // This constant closes the tag but has no line feed, so the next append supplies it.
  text += kModuleGuidMapping;
  text += "\n";
  text += kEnabledParameterLine;
  text += kSubeffectsBlockLine;
  return text;
}

std::string TextListingLine(const std::string& prefix, const std::string& name,
                            unsigned long long size) {
  return prefix + name + ": size(" + std::to_string(size) + "), ...\n";
}

}  // namespace tunable
