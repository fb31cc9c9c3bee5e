// One line in plain words for every result code of the library and of the
// converter, ending with the code in hex: "disk full ... (0x0740B004)".
#pragma once

#include <cstdint>
#include <string>

namespace workflow {

std::string DescribeResult(uint32_t code);
// Whether the code says the user's stop request ended the job.

}  // namespace workflow
