// Concrete tuning module: owns its items kind by kind and keeps them in the
// order of addition, which is the order of serialisation and of both
// descriptions. Module classes of the tuning definitions derive from it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tuning_framework/tunable_interface.h"

namespace tunable {

class TunableModule : public TunableInterface {
 public:
  TunableModule(int id, std::string typeName, std::string instanceName, std::string value);

  void Destroy() override;
  std::uint64_t GetSize() const override;
  int Serialize(void* buffer, std::size_t capacity) const override;
  int Deserialize(const void* buffer, std::size_t size) override;
  std::string ToText() const override;
  std::string ToXml(ComponentTypeMap& typeMap, bool top) const override;
  std::string ToXml(bool top) const override;

  std::string GetName() const override;
  std::string GetTypeName() const override;
  int GetId() const override;
  void SetDefaults() override;
  int GetStatus() const override;
  void ReservedHook() override;
  int ReservedQuery() const override;

  const TunableInterface* FindModule(const std::string& name) const override;
  TunableInterface* FindModule(const std::string& name) override;
  const TunableInterface* GetModule(std::size_t index) const override;
  TunableInterface* GetModule(std::size_t index) override;
  const TunableArrayInterface* FindArray(const std::string& name) const override;
  TunableArrayInterface* FindArray(const std::string& name) override;
  const TunableArrayInterface* GetArray(std::size_t index) const override;
  TunableArrayInterface* GetArray(std::size_t index) override;
  const TunableParameterInterface* FindParameter(const std::string& name) const override;
  TunableParameterInterface* FindParameter(const std::string& name) override;
  const TunableParameterInterface* GetParameter(std::size_t index) const override;
  TunableParameterInterface* GetParameter(std::size_t index) override;
  const TunableOptionInterface* FindOption(const std::string& name) const override;
  TunableOptionInterface* FindOption(const std::string& name) override;
  const TunableOptionInterface* GetOption(std::size_t index) const override;
  TunableOptionInterface* GetOption(std::size_t index) override;
  const TunableEnumerationInterface* FindEnumeration(const std::string& name) const override;
  TunableEnumerationInterface* FindEnumeration(const std::string& name) override;
  const TunableEnumerationInterface* GetEnumeration(std::size_t index) const override;
  TunableEnumerationInterface* GetEnumeration(std::size_t index) override;
  const TunableBitFieldInterface* FindBitField(const std::string& name) const override;
  TunableBitFieldInterface* FindBitField(const std::string& name) override;
  const TunableBitFieldInterface* GetBitField(std::size_t index) const override;
  TunableBitFieldInterface* GetBitField(std::size_t index) override;

  std::uint64_t GetModuleCount() const override;
  std::uint64_t GetArrayCount() const override;
  std::uint64_t GetParameterCount() const override;
  std::uint64_t GetOptionCount() const override;
  std::uint64_t GetEnumerationCount() const override;
  std::uint64_t GetBitFieldCount() const override;

  // Adders take ownership of a newly created item and append it to its
  // kind's list and to the all-items list.
  void AddModule(TunableInterface* module);
  void AddArray(TunableArrayInterface* array);
  void AddParameter(TunableParameterInterface* parameter);
  void AddOption(TunableOptionInterface* option);
  void AddEnumeration(TunableEnumerationInterface* enumeration);
  void AddBitField(TunableBitFieldInterface* bitField);

  // All items in order of addition (for tools that walk a tree).
  std::size_t GetItemCount() const;
  const Serializable* GetItem(std::size_t index) const;
  Serializable* GetItem(std::size_t index);

  // Destroys the items kind by kind: modules, arrays, parameters, options,
  // enumerations, bit fields, each list in order of addition.
  ~TunableModule() override;

 private:
  std::int32_t status_ = 0;
  std::string value_;
  std::int32_t id_;
  std::string type_name_;
  std::string instance_name_;
  std::vector<TunableInterface*> modules_;
  std::vector<TunableArrayInterface*> arrays_;
  std::vector<TunableParameterInterface*> parameters_;
  std::vector<TunableOptionInterface*> options_;
  std::vector<TunableEnumerationInterface*> enumerations_;
  std::vector<TunableBitFieldInterface*> bit_fields_;
  std::vector<Serializable*> items_;
};

}  // namespace tunable
