// Interface of tuning modules: named nodes that own typed items.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tuning_framework/serializable.h"
#include "tuning_framework/tunable_array.h"
#include "tuning_framework/tunable_bit_field.h"
#include "tuning_framework/tunable_enumeration.h"
#include "tuning_framework/tunable_option.h"
#include "tuning_framework/tunable_parameter.h"

namespace tunable {

// Gives access to a module's items through six separate lists: modules, arrays, parameters,
// options, enumerations and bit fields. Names and positions count within one kind, so an item must
// be asked for with the functions of the kind it was added as.
class TunableInterface : public Serializable {
 public:
  virtual std::string GetName() const = 0;
  // Tells what sort of module this is, apart from its instance name: the canceller is added as
  // "Aec" but has the type "AcousticEchoCanceler".
  virtual std::string GetTypeName() const = 0;
  virtual int GetId() const = 0;
  // Resets this module and everything below it to the defaults.
  virtual void SetDefaults() = 0;
  // 1 if the last Deserialize of this module failed, else 0.
  virtual int GetStatus() const = 0;
  // Pure like the rest, so a concrete module has to define it even if it has nothing to do.
  virtual void ReservedHook() = 0;
  virtual int ReservedQuery() const = 0;

  // Find: first item of the kind whose name matches exactly (case matters),
  // null if none. Get: item at that position of the kind's list, or null.
  virtual const TunableInterface* FindModule(const std::string& name) const = 0;
  // Each lookup comes in two forms: a const module hands out read-only items, a non-const one
  // items whose values can be set. The module keeps ownership, so callers must not Destroy the
  // result.
  virtual TunableInterface* FindModule(const std::string& name) = 0;
  // Positions start at 0 for each kind, so position 0 names a different item in each list.
  virtual const TunableInterface* GetModule(std::size_t index) const = 0;
  virtual TunableInterface* GetModule(std::size_t index) = 0;
  virtual const TunableArrayInterface* FindArray(const std::string& name) const = 0;
  virtual TunableArrayInterface* FindArray(const std::string& name) = 0;
  virtual const TunableArrayInterface* GetArray(std::size_t index) const = 0;
  virtual TunableArrayInterface* GetArray(std::size_t index) = 0;
  virtual const TunableParameterInterface* FindParameter(const std::string& name) const = 0;
  virtual TunableParameterInterface* FindParameter(const std::string& name) = 0;
  virtual const TunableParameterInterface* GetParameter(std::size_t index) const = 0;
  virtual TunableParameterInterface* GetParameter(std::size_t index) = 0;
  // COMMAND_ID and LENGTH of the top module are found here and not with FindParameter, because
  // they were added as options.
  virtual const TunableOptionInterface* FindOption(const std::string& name) const = 0;
  virtual TunableOptionInterface* FindOption(const std::string& name) = 0;
  virtual const TunableOptionInterface* GetOption(std::size_t index) const = 0;
  virtual TunableOptionInterface* GetOption(std::size_t index) = 0;
  virtual const TunableEnumerationInterface* FindEnumeration(const std::string& name) const = 0;
  virtual TunableEnumerationInterface* FindEnumeration(const std::string& name) = 0;
  virtual const TunableEnumerationInterface* GetEnumeration(std::size_t index) const = 0;
  virtual TunableEnumerationInterface* GetEnumeration(std::size_t index) = 0;
  // Returns the whole field, such as "sw_flag"; a single flag in it is then read or set by its own
  // name through the field.
  virtual const TunableBitFieldInterface* FindBitField(const std::string& name) const = 0;
  virtual TunableBitFieldInterface* FindBitField(const std::string& name) = 0;
  virtual const TunableBitFieldInterface* GetBitField(std::size_t index) const = 0;
  virtual TunableBitFieldInterface* GetBitField(std::size_t index) = 0;

  // Upper bounds for the positions accepted by the matching Get functions. For scale,
  // AcousticEchoCancelerTuning adds 1 module, 12 arrays, 36 parameters, 1 enumeration and 2 bit
  // fields to itself, and no options.
  virtual std::uint64_t GetModuleCount() const = 0;
  virtual std::uint64_t GetArrayCount() const = 0;
  virtual std::uint64_t GetParameterCount() const = 0;
  virtual std::uint64_t GetOptionCount() const = 0;
  virtual std::uint64_t GetEnumerationCount() const = 0;
  virtual std::uint64_t GetBitFieldCount() const = 0;
};

}  // namespace tunable
