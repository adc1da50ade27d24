// A Windows host includes the system's headers and ours together: the
// public headers compile beside <windows.h> and <mmreg.h> in C++ and in C
// (windows_host_header.c), the wave-format record is WAVEFORMATEX field for
// field, and the library's E_NOTIMPL is the system's. Linked against the DLL
// through its import library, as such a host links it.
#define WIN32_LEAN_AND_MEAN
// <mmreg.h> needs <windows.h> first.
// clang-format off
#include <windows.h>
#include <mmreg.h>
// clang-format on
#include <gtest/gtest.h>

#include <cstddef>
#include <ostream>

#include "platform/result_codes.h"
#include "tamvox/preproc.h"
#include "tamvox/preproc_control.h"

extern "C" std::size_t tamvox_c_host_wave_format_size(void);

namespace {

struct Field {
  const char* name;
  std::size_t ours_offset;
  std::size_t ours_size;
  std::size_t system_offset;
  std::size_t system_size;
};

constexpr Field MakeField(const char* name, std::size_t ours_offset, std::size_t ours_size,
                          std::size_t system_offset, std::size_t system_size) {
  return {name, ours_offset, ours_size, system_offset, system_size};
}

std::ostream& operator<<(std::ostream& out, const Field& field) {
  return out << field.name;
}

#define TAMVOX_FIELD(f)                                                       \
  MakeField(#f, offsetof(PreProcWaveFormat, f), sizeof(PreProcWaveFormat::f), \
            offsetof(WAVEFORMATEX, f), sizeof(WAVEFORMATEX::f))

const Field kFields[] = {
    TAMVOX_FIELD(wFormatTag),      TAMVOX_FIELD(nChannels),   TAMVOX_FIELD(nSamplesPerSec),
    TAMVOX_FIELD(nAvgBytesPerSec), TAMVOX_FIELD(nBlockAlign), TAMVOX_FIELD(wBitsPerSample),
    TAMVOX_FIELD(cbSize),
};

class WaveFormatField : public ::testing::TestWithParam<Field> {};

TEST_P(WaveFormatField, SameOffsetAndSizeAsWaveFormatEx) {
  const Field& field = GetParam();
  EXPECT_EQ(field.ours_offset, field.system_offset);
  EXPECT_EQ(field.ours_size, field.system_size);
}

INSTANTIATE_TEST_SUITE_P(WindowsHost, WaveFormatField, ::testing::ValuesIn(kFields),
                         [](const ::testing::TestParamInfo<Field>& info) {
                           return std::string(info.param.name);
                         });

TEST(WindowsHost, WaveFormatHasTheSizeOfWaveFormatEx) {
  EXPECT_EQ(sizeof(PreProcWaveFormat), sizeof(WAVEFORMATEX));
  EXPECT_EQ(tamvox_c_host_wave_format_size(), sizeof(WAVEFORMATEX));
}

TEST(WindowsHost, NotImplementedIsTheSystemsENotImpl) {
  EXPECT_EQ(tamvox::platform::kENotImpl, E_NOTIMPL);
}

TEST(WindowsHost, CallsReachTheDllThroughItsImportLibrary) {
  EXPECT_EQ(TamvoxPreProcApiVersion(), 1);
  EXPECT_EQ(TamvoxPreProcGetVersion(), 1);
}

}  // namespace
