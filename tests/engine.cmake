sablewick_add_test(engine_facade SOURCES engine_facade_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_bit_stream SOURCES engine_bit_stream_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_method_table SOURCES engine_method_table_test.cpp LIBS sablewick_engine Qt6::Gui)
sablewick_add_test(engine_bmp_layout SOURCES engine_bmp_layout_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_methods SOURCES engine_methods_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_file_io SOURCES engine_file_io_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_envelope SOURCES engine_envelope_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_payload SOURCES engine_payload_test.cpp LIBS sablewick_engine Qt6::Gui)
sablewick_add_test(engine_carrier_notes SOURCES engine_carrier_notes_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_golden SOURCES engine_golden_test.cpp LIBS sablewick_engine)
target_compile_definitions(engine_golden PRIVATE SABLEWICK_TEST_DATA="${CMAKE_CURRENT_SOURCE_DIR}/data")
sablewick_add_test(engine_job_control SOURCES engine_job_control_test.cpp
  LIBS sablewick_engine Qt6::Gui)
# The engine's PNG writer and row reader, checked against libpng and Qt.
find_package(PNG REQUIRED)
sablewick_add_test(engine_png_io SOURCES engine_png_io_test.cpp LIBS sablewick_engine Qt6::Gui PNG::PNG)
# The audio output against libsndfile's own writer.
find_package(PkgConfig REQUIRED)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET sndfile)
sablewick_add_test(engine_wave_output SOURCES engine_wave_output_test.cpp LIBS sablewick_engine PkgConfig::SNDFILE)
sablewick_add_test(engine_bmp_rows SOURCES engine_bmp_rows_test.cpp LIBS sablewick_engine Qt6::Gui)
# The PNG encode that reuses the carrier's compressed rows, against the full encode.
sablewick_add_test(engine_png_splice SOURCES engine_png_splice_test.cpp LIBS sablewick_engine Qt6::Gui PNG::PNG ZLIB::ZLIB)
