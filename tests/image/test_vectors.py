"""The exception vectors: the boot loader's checksum in every file that is
flashed, the vector words and their address table, the stop handlers, and
IRQ handlers that return from the interrupt (CPSR restored from SPSR)."""
import re

import pytest

from image import words

LDR_PC_TABLE = 0xE59FF018             # ldr pc, [pc, #24]
VECTOR_TABLE = ("Reset_Handler", "Undef_Handler", "SWI_Handler", "PAbt_Handler",
                "DAbt_Handler", None, "IRQ_Handler", "FIQ_Handler")
STOP_HANDLERS = ("Undef_Handler", "SWI_Handler", "PAbt_Handler", "DAbt_Handler", "FIQ_Handler")
IRQ_HANDLERS = ("IPTimerIQRHandler", "T1_IRQHandler", "UART0IrqHandler")


def test_vector_checksum_in_elf_bin_and_hex(img):
    copies = {
        "zorilan.elf": img.flash_bytes(0, 32),
        "zorilan.bin": img.bin[:32],
        "zorilan.hex": bytes(img.hex.get(a, 0xFF) for a in range(32)),
    }
    for name, data in copies.items():
        total = sum(words(data)) & 0xFFFFFFFF
        assert total == 0, "%s: the eight vector words add up to 0x%08X, not 0" % (name, total)
    assert len(set(copies.values())) == 1, "the vectors differ between the .elf, .bin and .hex files"


def test_vectors_load_pc_from_the_address_table(img):
    vectors = words(img.flash_bytes(0, 32))
    table = words(img.flash_bytes(0x20, 32))
    for n, word in enumerate(vectors):
        if n == 5:
            continue  # the checksum word
        assert word == LDR_PC_TABLE, "vector 0x%02X is 0x%08X, expected 0x%08X" % (4 * n, word, LDR_PC_TABLE)
    for n, target in enumerate(VECTOR_TABLE):
        want = 0 if target is None else img.symbols.get(target)
        assert want is not None, "%s is not in the image" % target
        assert table[n] == want, "table entry 0x%02X is 0x%08X, expected %s (0x%08X)" % (
            0x20 + 4 * n, table[n], target or "0", want)
    assert img.entry == img.symbols["Reset_Handler"], "the ELF entry point is not Reset_Handler"


@pytest.mark.parametrize("handler", STOP_HANDLERS)
def test_stop_handler_branches_to_itself(img, handler):
    code = img.disassembly.get(handler, [])
    assert code and code[0][1] == "b" and int(code[0][2].split()[0], 16) == img.symbols[handler], \
        "%s does not branch to itself" % handler


# Returns that restore CPSR from SPSR (the interrupted state) and those that do not.
COND = r"(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le)?"
EXCEPTION_RETURN = re.compile(r"^(subs%s pc, lr, #4|ldm(fd|ia)?%s sp!, \{.*\bpc\}\^)$" % (COND, COND))
ORDINARY_RETURN = re.compile(r"^(bx%s lr|mov%s pc, lr|pop%s \{.*\bpc\}|ldm(fd|ia)?%s sp!, \{.*\bpc\})$"
                             % (COND, COND, COND, COND))


@pytest.mark.parametrize("handler", IRQ_HANDLERS)
def test_irq_handler_returns_from_the_interrupt(img, handler):
    code = img.disassembly.get(handler)
    assert code, "%s is not in the image" % handler
    text = [re.sub(r"\s+", " ", "%s %s" % (m, ops)).strip() for _, m, ops in code]
    returns = [t for t in text if EXCEPTION_RETURN.match(t)]
    plain = [t for t in text if ORDINARY_RETURN.match(t)]
    assert returns, "%s has no interrupt return" % handler
    assert not plain, "%s returns like a plain function: %s" % (handler, plain[0])
    # The load-multiple form returns to lr as adjusted on entry.
    if any(t.startswith("ldm") for t in returns):
        assert text[0] == "sub lr, lr, #4", "%s restores pc from the stack without adjusting lr on entry" % handler
