// Enumeration: a current literal out of a table of literals with numbers;
// the number of the current literal is its word.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "tuning_framework/serializable.h"

namespace tunable {

class TunableEnumerationInterface : public Serializable {
 public:
  virtual std::string GetName() const = 0;
  virtual std::string GetDefault() const = 0;
  virtual std::string GetValue() const = 0;
  // 0 if the literal is in the table and now current; 1 if not, unchanged.
  virtual int SetValue(const std::string& literal) = 0;
  virtual std::map<std::string, std::int32_t> GetLiterals() const = 0;
  // Takes the first literal in literal order with this number; 1 if none.
  virtual int SetNumericValue(int number) = 0;
};

class TunableEnumeration : public TunableEnumerationInterface {
 public:
  TunableEnumeration(std::string name, std::string defaultLiteral);

  void Destroy() override;
  std::uint64_t GetSize() const override;
  int Serialize(void* buffer, std::size_t capacity) const override;
  int Deserialize(const void* buffer, std::size_t size) override;
  std::string ToText() const override;
  std::string ToXml(ComponentTypeMap& typeMap, bool top) const override;
  std::string ToXml(bool top) const override;

  std::string GetName() const override;
  std::string GetDefault() const override;
  std::string GetValue() const override;
  int SetValue(const std::string& literal) override;
  std::map<std::string, std::int32_t> GetLiterals() const override;
  int SetNumericValue(int number) override;

  // Inserts the literal, or replaces the number of an existing one.
  void AddLiteral(const std::string& literal, int number);

 private:
  std::map<std::string, std::int32_t> literals_;
  std::string current_;
  std::string name_;
  std::string default_;
};

}  // namespace tunable
