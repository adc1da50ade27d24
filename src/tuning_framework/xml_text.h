// Shared pieces of the text listing and the XML tuning description.
#pragma once

#include <string>

namespace tunable {

// A limit printed the way a default-configured stream prints a double.
std::string FormatLimit(float limit);

// The six-line document header that leaf elements write when `top` is set.
std::string XmlDocumentHeader();

// Lines opening the parameter block of a top-level component type.
extern const char kModuleGuidMapping[];     // ` Mapping="ModuleGuid:{...}">`
extern const char kEnabledParameterLine[];  // with line feed
extern const char kSubeffectsBlockLine[];   // with line feed

// "«prefix»«name»: size(«size»), ...\n"
std::string TextListingLine(const std::string& prefix, const std::string& name,
                            unsigned long long size);

}  // namespace tunable
