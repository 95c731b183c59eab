# One warning set for every target of the project, host and chip alike:
# all the usual warnings, each one an error. Third-party code (GoogleTest,
# unicorn, libslirp) comes in through its own imported targets and is not
# affected.
add_library(zorilan_warnings INTERFACE)
target_compile_options(zorilan_warnings INTERFACE $<$<COMPILE_LANGUAGE:C,CXX>:-Wall -Wextra -Werror>)
