# The CLI is tested as users run it: the built program in a child process.
sablewick_add_test(cli SOURCES cli_test.cpp LIBS Qt6::Gui)
add_dependencies(cli sablewick-cli)
