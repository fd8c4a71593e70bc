#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "job/job_settings.h"

namespace quillmere {

// The command line's job options as given; an empty optional was not given. Each maps onto
// the JobSettings fields the window's controls set.
struct TCliJobOptions {
  std::optional<std::string> Resize;   // a size geometry (see ApplyResizeGeometry)
  std::optional<int32_t> Width;        // -W: NewWidth, pixel mode
  std::optional<int32_t> Height;       // -H: NewHeight, pixel mode
  std::optional<std::string> Percent;  // "W" or "WxH": NewWidthPer, NewHeightPer
  std::optional<std::string> Print;    // "WxH": NewWidthAct, NewHeightAct
  std::optional<std::string> Unit;     // inch | cm | mm
  std::optional<int32_t> Dpi;          // NewRes
  std::optional<std::string> Use;      // width | height | both | fit
  std::optional<std::string> Filter;   // item name or index
  std::optional<std::string> Aspect;   // original | 1x1 | ... | 16x9
  bool DetectOrientation = false;
  bool NoEnlarge = false;
  bool StripMetadata = false;
  bool AutoOrient = false;
  bool Fast = false;
  bool ToSRGB = false;
  bool Sharpen = false;
  std::optional<std::string> Keep;  // KeepMeta
  std::optional<std::string> Format;  // output extension
  std::optional<int32_t> Quality;     // JpegQual, "By Quality"
  std::optional<int32_t> TargetSize;  // JpegSize in Kb, "By Size"
  std::optional<std::string> If;      // all | larger | smaller | landscape | portrait | ...
  std::optional<std::string> IfSize;  // "WxH": CondWidth, CondHeight
  bool SkipOthers = false;
  std::optional<std::string> Output;  // Path
  bool SameFolder = false;
  std::optional<std::string> ChildFolder;
  std::optional<std::string> Prefix;
  std::optional<std::string> Suffix;
  std::optional<std::string> Name;        // NameTemplate
  std::optional<std::string> OnConflict;  // ask | overwrite | skip | rename
  bool SkipExisting = false;
  bool KeepDates = false;
  bool Mirror = false;  // MirrorTree
  std::vector<std::string> Also;  // "WxH[:SUFFIX]" each: AlsoSizes, replacing the stored list
  // "Name=Value" pairs, applied after every other option, in order.
  std::vector<std::string> Sets;
};

// Applies the options to `job` (which holds the defaults or the stored settings), then the
// same corrections as stored values get. Returns a usage error text, or empty on success.
std::string ApplyCliJobOptions(const TCliJobOptions& options, JobSettings& job);

// Sets one job setting by its stored value name (any letter case) from text: integers in
// decimal, booleans as 1/0/true/false/yes/no/on/off, floats as decimal numbers, texts as
// given; Extension must name an output format. Returns a usage error text, or empty.
std::string SetJobValue(JobSettings& job, std::string_view name, std::string_view value);

// Every stored job setting's value name, in the store's order.
std::vector<std::string_view> JobValueNames();

}  // namespace quillmere
