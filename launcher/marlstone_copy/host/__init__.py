"""The host: every call of the launcher that differs by platform, behind
one face (`from marlstone_copy import host`; host.replace(...)).  Its
halves are chosen in one place (host/platform.py); the Windows half reaches
what the host's os module lacks through ctypes (host/win32.py).  By
concern: locks, files (links, moves, removals), paths and names, room,
processes and signals, forked children, durability.  No module outside host/ asks which
platform it runs on."""
from marlstone_copy.host.durability import make_durable, sync_folder, syncs_file_systems
from marlstone_copy.host.forks import fork_child, forks, wait_any
from marlstone_copy.host.files import (hard_link, link_file, link_folder, link_reads_back, links_need_one_volume,
                                       makes_links, move_refusing, open_flags, remove_file, remove_tree, replace,
                                       same_file, truncate)
from marlstone_copy.host.output import reader_gone
from marlstone_copy.host.locks import LOCK_OPEN_FLAGS, REPLACES_HELD_FILES, Busy, FolderLock, lock, open_and_lock
from marlstone_copy.host.paths import (arguments_changed, byte_paths_carry, code_page, device_name, full_path,
                                       list_folder, listing_extra, make_folders, name_encoding, name_max, name_on_disk,
                                       nearest_existing, path_device, path_length, path_max, path_separator,
                                       reachable_entries)
from marlstone_copy.host.processes import (boot_id, count_cpu_list, host_name, parent_lives, process_lives,
                                           start_child, stop_signal_names, usable_cpus, widest_pid)
from marlstone_copy.host.room import Volume, file_size_limit, folder_blocks
