// Making the name table: every name and string constant of start-up and
// the job, in table order, each with its hash computed at once.
#pragma once

namespace marlstone {

// Fills `names` and the job's `texts`. false: the host's exception is pending; entries made so
// far stay held.
[[nodiscard]] bool make_name_table();

}  // namespace marlstone
