// A source of reference (far-end) frames outside the library, which a
// canceller can take its reference from instead of the caller's frame.
#pragma once

namespace tamvox {

class ReferenceProvider {
 public:
  // True while the provider is processing and its frame is meant to be used.
  virtual bool HasProcessingState() const = 0;
  // Its current reference frame of 160 floats, or null when it has none.
  virtual const float* GetReferenceFrame() const = 0;

 protected:
  ~ReferenceProvider() = default;
};

}  // namespace tamvox
