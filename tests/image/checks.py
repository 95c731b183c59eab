"""What the image checks share: the failure they raise and the paths."""
import os


class Failure(Exception):
    pass


def expect(condition, message):
    if not condition:
        raise Failure(message)


ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", ".."))
BUILD = os.environ.get("ZORILAN_ARM_BUILD", os.path.join(ROOT, "build", "arm"))
MAP = os.path.join(BUILD, "zorilan.map")
