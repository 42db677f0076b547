sablewick_add_test(engine_facade SOURCES engine_facade_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_bit_stream SOURCES engine_bit_stream_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_methods SOURCES engine_methods_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_file_io SOURCES engine_file_io_test.cpp LIBS sablewick_engine)
find_package(ZLIB REQUIRED)
sablewick_add_test(engine_job_control SOURCES engine_job_control_test.cpp
  LIBS sablewick_engine Qt6::Gui ZLIB::ZLIB)
