/*
 * Holds a tree of tuning items in two views of the same pointers: one list per kind, and one
 * common list in order of addition. Adding an item hands it over to the module, whose destructor
 * later destroys it through its kind's list. Size, reading, writing, the text listing and the XML
 * walk the common list, so the order of the Add calls fixes the byte layout, and nested modules
 * recurse through the same virtual calls. Name lookups and defaults go by the kind lists instead.
 */
#include "tuning_framework/tunable_module.h"

#include <utility>

#include "tuning_framework/xml_text.h"

namespace tunable {

namespace {

// Searches in order of addition, so of two items with the same name the earlier one is found and
// the later one is reachable by index only. The match is exact, and null means that no item has
// the name.
template <typename Item>
Item* FindByName(const std::vector<Item*>& items, const std::string& name) {
  for (Item* item : items) {
    if (item->GetName() == name) return item;
  }
  return nullptr;
}

// The check against the size makes an index past the end, or any index into an empty list, give
// null instead of a read outside the vector.
template <typename Item>
Item* ItemAt(const std::vector<Item*>& items, std::size_t index) {
  return index < items.size() ? items[index] : nullptr;
}

// Takes ownership even when appending fails: the item is destroyed then.
template <typename Item>
void Append(std::vector<Item*>& list, std::vector<Serializable*>& items, Item* item) {
  try {
    // Room in the common list is made first, so the push_back after the try block needs no
    // allocation and cannot throw. With 3 items present, 4 slots are secured before the kind's
    // list is touched; either both lists get the item or neither does.
    items.reserve(items.size() + 1);
    list.push_back(item);
  } catch (...) {
    // No list holds the item yet, so the module's destructor would not reach it.
    item->Destroy();
    throw;
  }
  items.push_back(item);
}

template <typename Item>
void DestroyAll(std::vector<Item*>& items) {
  // Items end through their virtual Destroy, which leaves the way of releasing memory to each
  // class.
  for (Item* item : items) item->Destroy();
  items.clear();
}

}  // namespace

TunableModule::TunableModule(int id, std::string typeName, std::string instanceName,
                             std::string value)
    : value_(std::move(value)),
      id_(id),
      type_name_(std::move(typeName)),
      instance_name_(std::move(instanceName)) {}

TunableModule::~TunableModule() {
  // The common list only repeats pointers that the kind lists own. It is emptied without
  // destroying, since going through both would destroy each item twice.
  items_.clear();
  DestroyAll(modules_);
  DestroyAll(arrays_);
  DestroyAll(parameters_);
  DestroyAll(options_);
  DestroyAll(enumerations_);
  DestroyAll(bit_fields_);
}

// A module that is handed to AddModule must therefore come from new, and nothing may touch it
// after this call.
void TunableModule::Destroy() {
  delete this;
}

// Summed anew on each call, through nested modules too, so later additions count at once. Three
// 2-byte parameters give 6, an empty module 0.
std::uint64_t TunableModule::GetSize() const {
  std::uint64_t size = 0;
  for (const Serializable* item : items_) size += item->GetSize();
  return size;
}

// Returns 0 on success and 1 on failure. A short or null buffer is refused before a byte is
// written, while a failing item does not stop the items after it.
int TunableModule::Serialize(void* buffer, std::size_t capacity) const {
  const std::uint64_t size = GetSize();
  if (capacity < size) return 1;
  // Items would be handed pointers offset from null.
  if (buffer == nullptr && size > 0) return 1;
  auto* out = static_cast<unsigned char*>(buffer);
  int result = 0;
  std::size_t offset = 0;
  for (const Serializable* item : items_) {
    const auto itemSize = static_cast<std::size_t>(item->GetSize());
    if (item->Serialize(out + offset, itemSize) != 0) result = 1;
    // The offset moves on even after a failure, so later items keep their places: a parameter
    // behind a 2-byte option is written at offset 2 either way.
    offset += itemSize;
  }
  return result;
}

// A buffer longer than the tree is accepted and the surplus ignored; a shorter one is refused
// before any item changes. The outcome is also kept in status_ for GetStatus.
int TunableModule::Deserialize(const void* buffer, std::size_t size) {
  const std::uint64_t total = GetSize();
  if (size < total || (buffer == nullptr && total > 0)) {
    status_ = 1;
    return 1;
  }
  const auto* in = static_cast<const unsigned char*>(buffer);
  int result = 0;
  std::size_t offset = 0;
  for (Serializable* item : items_) {
    // An item is told of all the bytes that remain, not just its own share: at offset 4 of 10
    // bytes it gets 6. One failure does not end the loop, so a failed read can leave the tree
    // partly updated.
    if (item->Deserialize(in + offset, size - offset) != 0) result = 1;
    offset += static_cast<std::size_t>(item->GetSize());
  }
  status_ = result;
  return status_;
}

// The size in the opening line is that of the C++ object of this base class, not the number of
// bytes in the block. Nested modules put their own opening and end lines in between.
std::string TunableModule::ToText() const {
  std::string text = TextListingLine("TunableClass", type_name_, sizeof(TunableModule));
  for (const Serializable* item : items_) text += item->ToText();
  text += "TunableClass" + type_name_ + " end.\n";
  return text;
}

// Puts the definition of the type into the map once and returns the element for this instance. A
// second child of the same type finds the entry present and adds only its own Component line.
std::string TunableModule::ToXml(ComponentTypeMap& typeMap, bool top) const {
  if (typeMap.find(type_name_) == typeMap.end()) {
    std::string type = "<ComponentType Name=\"" + type_name_ + "\"";
    if (top) {
      // This text ends with the bracket that closes the ComponentType tag, so only a line feed is
      // added here. The parameter block opened below is closed after the items.
      type += kModuleGuidMapping;
      type += "\n";
      type += kEnabledParameterLine;
      type += kSubeffectsBlockLine;
    } else {
      type += ">\n";
    }
    // Passing false keeps items from writing headers of their own. Nested modules add their types
    // to the same map while this definition is still being built.
    for (const Serializable* item : items_) type += item->ToXml(typeMap, false);
    if (top) type += "</ParameterBlock>\n";
    type += "</ComponentType>\n";
    typeMap[type_name_] = type;
  }

  std::string text;
  if (top) {
    // This has to follow the walk over the items, because only then does the map hold this type
    // and the types found beneath it. Entries the caller brought along are listed too.
    for (const auto& entry : typeMap) text += "<xi:include href = \"" + entry.first + ".xml\"/>\n";
    text += "\n";
  }
  text += "<Component Name=\"" + instance_name_ + "\" Type=\"" + type_name_ + "\"/>\n";
  // The prefix keeps this text apart from the type's definition: type Abc leaves both Abc and
  // SubsystemAbc in the map. Storing it after the loop keeps it out of its own include list.
  if (top) typeMap["Subsystem" + type_name_] = text;
  return text;
}

// The type definitions go into a local map and are dropped; the caller gets the instance text
// alone, with the include lines when top is set.
std::string TunableModule::ToXml(bool top) const {
  ComponentTypeMap discarded;
  return ToXml(discarded, top);
}

std::string TunableModule::GetName() const {
  return instance_name_;
}
std::string TunableModule::GetTypeName() const {
  return type_name_;
}
int TunableModule::GetId() const {
  return id_;
}

// Goes by the kind lists, so a new kind of item would need a loop of its own here. status_ stays
// as it was.
void TunableModule::SetDefaults() {
  for (TunableInterface* module : modules_) module->SetDefaults();
  for (TunableArrayInterface* array : arrays_) array->SetDefaults();
  for (TunableParameterInterface* parameter : parameters_) {
    parameter->SetValue(parameter->GetDefault());
  }
  for (TunableOptionInterface* option : options_) option->SetValue(option->GetDefault());
  for (TunableEnumerationInterface* enumeration : enumerations_) {
    // A switch module's value text selects its state; a text that is not a
    // literal leaves the previous one in place.
    if (type_name_ == "SwitchParam" && enumeration->GetName() == "value") {
      enumeration->SetValue(value_);
    } else {
      enumeration->SetValue(enumeration->GetDefault());
    }
  }
  for (TunableBitFieldInterface* bitField : bit_fields_) bitField->SetDefaults();
}

// Tells the outcome of the latest Deserialize: 0 before the first one or after a complete one, 1
// when the buffer was refused or an item failed.
int TunableModule::GetStatus() const {
  return status_;
}
void TunableModule::ReservedHook() {}
int TunableModule::ReservedQuery() const {
  return 0;
}

// Looks at direct children only; a deeper module is reached by one call per level.
const TunableInterface* TunableModule::FindModule(const std::string& name) const {
  return FindByName(modules_, name);
}
TunableInterface* TunableModule::FindModule(const std::string& name) {
  return FindByName(modules_, name);
}
// Indexes count within one kind. After adding a parameter, a module and a parameter, the module is
// GetModule(0) and the last parameter GetParameter(1), while GetItem numbers the three 0, 1 and 2.
const TunableInterface* TunableModule::GetModule(std::size_t index) const {
  return ItemAt(modules_, index);
}
TunableInterface* TunableModule::GetModule(std::size_t index) {
  return ItemAt(modules_, index);
}

const TunableArrayInterface* TunableModule::FindArray(const std::string& name) const {
  return FindByName(arrays_, name);
}
TunableArrayInterface* TunableModule::FindArray(const std::string& name) {
  return FindByName(arrays_, name);
}
const TunableArrayInterface* TunableModule::GetArray(std::size_t index) const {
  return ItemAt(arrays_, index);
}
TunableArrayInterface* TunableModule::GetArray(std::size_t index) {
  return ItemAt(arrays_, index);
}

const TunableParameterInterface* TunableModule::FindParameter(const std::string& name) const {
  return FindByName(parameters_, name);
}
TunableParameterInterface* TunableModule::FindParameter(const std::string& name) {
  return FindByName(parameters_, name);
}
const TunableParameterInterface* TunableModule::GetParameter(std::size_t index) const {
  return ItemAt(parameters_, index);
}
TunableParameterInterface* TunableModule::GetParameter(std::size_t index) {
  return ItemAt(parameters_, index);
}

const TunableOptionInterface* TunableModule::FindOption(const std::string& name) const {
  return FindByName(options_, name);
}
TunableOptionInterface* TunableModule::FindOption(const std::string& name) {
  return FindByName(options_, name);
}
const TunableOptionInterface* TunableModule::GetOption(std::size_t index) const {
  return ItemAt(options_, index);
}
TunableOptionInterface* TunableModule::GetOption(std::size_t index) {
  return ItemAt(options_, index);
}

const TunableEnumerationInterface* TunableModule::FindEnumeration(const std::string& name) const {
  return FindByName(enumerations_, name);
}
TunableEnumerationInterface* TunableModule::FindEnumeration(const std::string& name) {
  return FindByName(enumerations_, name);
}
const TunableEnumerationInterface* TunableModule::GetEnumeration(std::size_t index) const {
  return ItemAt(enumerations_, index);
}
TunableEnumerationInterface* TunableModule::GetEnumeration(std::size_t index) {
  return ItemAt(enumerations_, index);
}

const TunableBitFieldInterface* TunableModule::FindBitField(const std::string& name) const {
  return FindByName(bit_fields_, name);
}
TunableBitFieldInterface* TunableModule::FindBitField(const std::string& name) {
  return FindByName(bit_fields_, name);
}
const TunableBitFieldInterface* TunableModule::GetBitField(std::size_t index) const {
  return ItemAt(bit_fields_, index);
}
TunableBitFieldInterface* TunableModule::GetBitField(std::size_t index) {
  return ItemAt(bit_fields_, index);
}

std::uint64_t TunableModule::GetModuleCount() const {
  return modules_.size();
}
std::uint64_t TunableModule::GetArrayCount() const {
  return arrays_.size();
}
std::uint64_t TunableModule::GetParameterCount() const {
  return parameters_.size();
}
std::uint64_t TunableModule::GetOptionCount() const {
  return options_.size();
}
std::uint64_t TunableModule::GetEnumerationCount() const {
  return enumerations_.size();
}
std::uint64_t TunableModule::GetBitFieldCount() const {
  return bit_fields_.size();
}

// A new item goes to the end of the block and shifts no earlier offset. The pointer must not be
// null, nor be added twice, because the destructor calls Destroy once for each entry.
void TunableModule::AddModule(TunableInterface* module) {
  Append(modules_, items_, module);
}
void TunableModule::AddArray(TunableArrayInterface* array) {
  Append(arrays_, items_, array);
}
void TunableModule::AddParameter(TunableParameterInterface* parameter) {
  Append(parameters_, items_, parameter);
}
void TunableModule::AddOption(TunableOptionInterface* option) {
  Append(options_, items_, option);
}
void TunableModule::AddEnumeration(TunableEnumerationInterface* enumeration) {
  Append(enumerations_, items_, enumeration);
}
void TunableModule::AddBitField(TunableBitFieldInterface* bitField) {
  Append(bit_fields_, items_, bitField);
}

std::size_t TunableModule::GetItemCount() const {
  return items_.size();
}
const Serializable* TunableModule::GetItem(std::size_t index) const {
  return ItemAt(items_, index);
}
Serializable* TunableModule::GetItem(std::size_t index) {
  return ItemAt(items_, index);
}

}  // namespace tunable
