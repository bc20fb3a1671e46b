// Making the name table: every name and string constant of start-up, the
// runtime services and the job, in table order, each with its hash
// computed at once.
#pragma once

namespace marlstone {

// Fills the job's `names` and `texts`, `service_names` and `module_names`. false: the host's exception is pending; entries made so
// far stay held.
[[nodiscard]] bool make_name_table();

}  // namespace marlstone
