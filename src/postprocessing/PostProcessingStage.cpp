#include "postprocessing/PostProcessingStage.h"

#include "postprocessing/UnicodeText.h"

namespace quillmere {

std::string PostProcessingStage::process(std::string_view text) const { return toUtf8(rewrite(fromUtf8(text))); }

}  // namespace quillmere
