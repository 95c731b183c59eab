"""memcpy and memset of the start-up code, assembled and run on their own on
an emulated ARMv4T core (the image links them only when the compiler calls
them): every alignment of source and destination, lengths around a word,
nothing written outside the destination, the destination returned."""
import os
import subprocess

import pytest

from image import ROOT, tool

CODE_AT, RAM, STOP = 0x1000, 0x20000, 0x0F00
SRC, DST = RAM + 0x100, RAM + 0x400
SOURCE = bytes((i * 7 + 1) & 0xFF for i in range(64))


class Core:
    def __init__(self, tmp):
        import unicorn
        from unicorn import arm_const as arm
        self.arm = arm
        elf = os.path.join(tmp, "memory.elf")
        subprocess.run(["arm-none-eabi-gcc", "-mcpu=arm7tdmi", "-marm", "-nostdlib", "-Wl,-Ttext=0x%x" % CODE_AT,
                        "-Wl,-e,memcpy", os.path.join(ROOT, "firmware", "startup", "memory.S"), "-o", elf],
                       check=True, capture_output=True, timeout=60)
        self.symbols = {p[2]: int(p[0], 16) for p in (l.split() for l in tool("nm", elf).splitlines()) if len(p) == 3}
        binary = os.path.join(tmp, "memory.bin")
        tool("objcopy", "-O", "binary", elf, binary)
        with open(binary, "rb") as f:
            code = f.read()
        self.uc = unicorn.Uc(unicorn.UC_ARCH_ARM, unicorn.UC_MODE_ARM)
        self.uc.ctl_set_cpu_model(arm.UC_CPU_ARM_TI925T)  # an ARMv4T core
        self.uc.mem_map(0, 0x10000)
        self.uc.mem_map(RAM, 0x1000)
        self.uc.mem_write(CODE_AT, code)

    def call(self, name, r0, r1, r2):
        arm = self.arm
        for reg, value in ((arm.UC_ARM_REG_R0, r0), (arm.UC_ARM_REG_R1, r1), (arm.UC_ARM_REG_R2, r2),
                           (arm.UC_ARM_REG_LR, STOP), (arm.UC_ARM_REG_SP, 0x8000)):
            self.uc.reg_write(reg, value)
        self.uc.emu_start(self.symbols[name], STOP, count=10000)
        assert self.uc.reg_read(arm.UC_ARM_REG_PC) == STOP, "%s did not return" % name
        return self.uc.reg_read(arm.UC_ARM_REG_R0)

    def around_destination(self):
        return bytes(self.uc.mem_read(DST - 16, 96))


@pytest.fixture(scope="module")
def core(tmp_path_factory):
    return Core(str(tmp_path_factory.mktemp("memory")))


def padded(align, middle):
    want = b"\xEE" * (16 + align) + middle
    return want + b"\xEE" * (96 - len(want))


@pytest.mark.parametrize("dst_align", range(4))
@pytest.mark.parametrize("src_align", range(4))
def test_memcpy(core, dst_align, src_align):
    for n in (0, 1, 3, 4, 5, 7, 8, 13, 32):
        core.uc.mem_write(SRC, SOURCE)
        core.uc.mem_write(DST - 16, b"\xEE" * 96)
        result = core.call("memcpy", DST + dst_align, SRC + src_align, n)
        got = core.around_destination()
        assert got == padded(dst_align, SOURCE[src_align:src_align + n]) and result == DST + dst_align, \
            "memcpy(dest+%d, src+%d, %d) gives %s" % (dst_align, src_align, n, got.hex())


@pytest.mark.parametrize("align", range(4))
def test_memset(core, align):
    for n in (0, 1, 3, 4, 5, 8, 13, 32):
        for value, byte in ((0, 0), (0xA5, 0xA5), (0x1FF, 0xFF)):
            core.uc.mem_write(DST - 16, b"\xEE" * 96)
            result = core.call("memset", DST + align, value, n)
            got = core.around_destination()
            assert got == padded(align, bytes([byte]) * n) and result == DST + align, \
                "memset(dest+%d, 0x%X, %d) gives %s" % (align, value, n, got.hex())
