"""The machine code: nothing beyond ARMv4T (the ARM7TDMI), and the register
accessors inlined, so that the timer and UART handlers are pure register
sequences."""
import re

import pytest

# Instructions an ARM7TDMI (ARMv4T) does not have.
NOT_ARMV4T = re.compile(r"^(blx|clz|ldrd|strd|pld|bkpt|smla\w*|smul[bt]\w*|smulw\w*|qadd|qsub|qdadd|qdsub"
                        r"|ldrex\w*|strex\w*|rev\w*|sxt\w*|uxt\w*|movw|movt|ubfx|sbfx|bfi|bfc|udiv|sdiv|dmb|dsb|isb)"
                        r"(eq|ne|cs|cc|mi|pl|vs|vc|hi|ls|ge|lt|gt|le|al)?(\.w|\.n)?$")


def test_armv4t_instructions_only(img):
    bad = ["%s at 0x%x in %s" % (mnemonic, address, fn)
           for fn, code in img.disassembly.items()
           for address, mnemonic, _ in code if NOT_ARMV4T.match(mnemonic)]
    assert not bad, "instructions beyond ARMv4T: " + "; ".join(bad[:10])


def calls(code):
    return [ops.split("<")[-1].rstrip(">").split("+")[0] for _, mnemonic, ops in code
            if re.match(r"^bl(eq|ne|cs|cc|mi|pl|hi|ls|ge|lt|gt|le)?$", mnemonic)]


def test_register_accessors_are_not_out_of_line(img):
    accessors = [name for name in img.disassembly
                 if re.search(r"\b(BusRead|BusWrite|IdlePoint|SetIRQVector)\b|\bReg<", name)]
    assert not accessors, "register accessors compiled out of line: %s" % ", ".join(accessors)


# Pure register sequences: loads and stores, no calls at all. (SysInit is
# merged into main when the image is built with link-time optimisation.)
@pytest.mark.parametrize("fn", ("SysInit", "T1_IRQHandler", "UART0IrqHandler"))
def test_register_sequence_makes_no_calls(img, fn):
    code = img.disassembly.get(fn)
    assert code or fn == "SysInit", "%s is not in the image" % fn
    if not code:
        return
    assert not calls(code), "%s calls %s" % (fn, ", ".join(calls(code)))
    assert any(m.startswith("str") for _, m, _ in code), "%s stores to no register" % fn
