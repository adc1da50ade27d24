// Map from XML file base name to that file's text, filled by ToXml.
#pragma once

#include <map>
#include <string>

namespace tunable {

// std::less<std::string> compares bytes as unsigned char, so keys sort byte-wise.
using ComponentTypeMap = std::map<std::string, std::string>;

}  // namespace tunable
