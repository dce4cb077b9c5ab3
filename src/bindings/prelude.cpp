#include "bindings/bindings.hpp"

namespace bindings {

// Call ids run on from a random start in every document rather than from 0,
// so that an answer still travelling for the document before a reload can
// never resolve a call of the new one that happens to have the same number.
// Any id in [0, 2^52] still round-trips exactly through a double.
std::string prelude() {
  return "window.__veltoN=Math.floor(Math.random()*2**40)*4096;window.__veltoWait={};"
         "window.__veltoDone=function(id,result){var r=window.__veltoWait[id];delete window.__veltoWait[id];"
         "if(r)r(result)};";
}

}  // namespace bindings
