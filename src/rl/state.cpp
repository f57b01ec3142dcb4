/*
 * Makes the terminal state from the member defaults.
 */
#include "rl/state.h"

namespace lintra {

State State::end() {
  // Defaults already set isEnd, and axis NONE makes key() 0.
  State s;
  s.name = "the End";
  return s;
}

}  // namespace lintra
