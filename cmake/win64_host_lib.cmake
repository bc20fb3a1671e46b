# cmake -DFROM=SRC/Lib -DTO=HOST_DIR -P win64_host_lib.cmake: copies the
# host's standard library into HOST_DIR/Lib, as the Windows installer lays
# it out, without the library's own test suites, which nothing here runs.
file(REMOVE_RECURSE ${TO}/Lib)
file(COPY ${FROM}/ DESTINATION ${TO}/Lib
     REGEX "/(test|tests|idle_test)$" EXCLUDE
     REGEX "/(plat-[^w][^/]*)$" EXCLUDE)
