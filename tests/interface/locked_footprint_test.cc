// The public header tells hosts how much memory a stream locks; this keeps
// the per-channel and per-stream shares of that figure true.
#include <gtest/gtest.h>

#include <cstddef>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "modules/kea_aec.h"
#include "modules/kea_single_channel_aec.h"
#include "platform/test_pages.h"
#include "reference_delay/delay_estimator.h"
#include "reference_delay/delay_line.h"
#include "suppressor/suppressor_state.h"

namespace {

// Each block carries the allocator's 64-byte header and occupies whole pages.
std::size_t LockedBytes(std::size_t object_bytes, std::size_t page) {
  // Adding page - 1 before the division rounds up to whole pages, header included: with 4096-byte
  // pages, 4032 object bytes give (4032 + 64 + 4095) / 4096 = 1 page, and one byte more gives 2.
  return (object_bytes + 64 + page - 1) / page * page;
}

TEST(LockedFootprint, EngineBlocksTakeTenPages) {
  using namespace tamvox::engine;
  const auto page = tamvox::platform::testing::page_size();
  // The rounding ties the figure to the page size: with 16 KiB pages the six blocks would take at
  // least 96 KiB.
  if (page != 4096) GTEST_SKIP() << "figure documented for 4 KiB pages";
  // Each block is rounded by itself, since each has its own header and pages; rounding the summed
  // sizes once could come out lower. A struct can grow within its last page without changing the
  // total.
  const std::size_t engine =
      LockedBytes(sizeof(AecEngineState), page) + LockedBytes(sizeof(AecBandState), page) +
      LockedBytes(sizeof(AecWorkArea), page) + LockedBytes(sizeof(Filterbank), page) +
      LockedBytes(sizeof(FilterbankSetup), page) + LockedBytes(sizeof(FilterbankScratch), page);
  EXPECT_EQ(engine, 40u * 1024u);
}

TEST(LockedFootprint, ModuleObjectsTakeOnePageEach) {
  const auto page = tamvox::platform::testing::page_size();
  if (page != 4096) GTEST_SKIP() << "figure documented for 4 KiB pages";
  // One page less the header leaves 4032 bytes for each object.
  EXPECT_EQ(LockedBytes(sizeof(tamvox::KeaSingleChannelAEC), page), 4096u);
  EXPECT_EQ(LockedBytes(sizeof(tamvox::KeaAEC), page), 4096u);
}

// Separate reference mode, for two or more reference channels: one block per
// reference and capture channel, and the references' frames.
TEST(LockedFootprint, SeparateModeBlocks) {
  const auto page = tamvox::platform::testing::page_size();
  if (page != 4096) GTEST_SKIP() << "figure documented for 4 KiB pages";
  EXPECT_EQ(LockedBytes(tamvox::engine::reference_filters_bytes(), page), 24u * 1024u);
  const struct {
    std::size_t references;
    std::size_t kib;
  } cases[] = {{2, 4}, {6, 4}, {8, 8}};
  for (const auto& c : cases) {
    // The references' frames share one block and one header, so the size moves in page steps: two
    // and six channels both fit the 4032 bytes of a single page, eight need a second.
    EXPECT_EQ(LockedBytes(sizeof(float) * tamvox::kModuleFrameSize * c.references, page),
              c.kib * 1024u)
        << c.references << " reference channels";
  }
}

TEST(LockedFootprint, SuppressorTakesSixPages) {
  const auto page = tamvox::platform::testing::page_size();
  if (page != 4096) GTEST_SKIP() << "figure documented for 4 KiB pages";
  EXPECT_EQ(LockedBytes(sizeof(tamvox::suppressor::SuppressorState), page), 24u * 1024u);
}

TEST(LockedFootprint, ReferenceDelayBlockByReferenceChannels) {
  const auto page = tamvox::platform::testing::page_size();
  if (page != 4096) GTEST_SKIP() << "figure documented for 4 KiB pages";
  const struct {
    std::uint32_t channels;
    std::size_t kib;
  } cases[] = {{1, 24}, {2, 36}, {8, 132}};
  for (const auto& c : cases) {
    // Estimator and delay line are added before rounding, as parts of one block with one header;
    // only the line's share depends on the channel count.
    const std::size_t bytes =
        sizeof(tamvox::DelayEstimator) + tamvox::reference_delay_line_bytes(c.channels);
    EXPECT_EQ(LockedBytes(bytes, page), c.kib * 1024u) << c.channels << " reference channels";
  }
}

}  // namespace
