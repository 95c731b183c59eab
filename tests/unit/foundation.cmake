# Foundation modules: text library, timer queue, frame pool, field access and
# header codecs, Internet checksum.
zorilan_unit_test(test_strings SOURCES unit/test_strings.cpp LIBS fw_strings)
zorilan_unit_test(test_systime SOURCES unit/test_systime.cpp LIBS fw_systime)
zorilan_unit_test(test_ipmemservice SOURCES unit/test_ipmemservice.cpp LIBS fw_ipmemservice)
zorilan_unit_test(test_frameutil SOURCES unit/test_frameutil.cpp LIBS fw_frameutil)
zorilan_unit_test(test_checksum SOURCES unit/test_checksum.cpp LIBS fw_frameutil)
