// Reading the configured port text: the rule lives with the configuration's checks.
#pragma once

#include "core/port.hpp"

namespace quillbox::server {

using quillbox::parse_port;

}  // namespace quillbox::server
