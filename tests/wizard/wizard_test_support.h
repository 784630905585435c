// Test support for the wizard's forms: answering every message dialog that appears while an
// action runs, recording what it said (the answerer of tests/support/modal_helper.h).
#pragma once

#include "modal_helper.h"

namespace wiztest {

using ModalAnswerer = modal::Answerer;

}  // namespace wiztest
