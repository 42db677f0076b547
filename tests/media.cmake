# Hand-made PNG fixtures need crc32 (tests/fixture_bytes.h).
find_package(ZLIB REQUIRED)
sablewick_add_test(engine_image SOURCES engine_image_test.cpp LIBS sablewick_engine ZLIB::ZLIB)
sablewick_add_test(engine_probe SOURCES engine_probe_test.cpp LIBS sablewick_engine ZLIB::ZLIB)
sablewick_add_test(engine_audio SOURCES engine_audio_test.cpp LIBS sablewick_engine ZLIB::ZLIB)
sablewick_add_test(engine_image_plugins SOURCES engine_image_plugins_test.cpp LIBS sablewick_engine)
sablewick_add_test(engine_image_keep SOURCES engine_image_keep_test.cpp LIBS sablewick_engine)
