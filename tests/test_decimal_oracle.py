"""Differential test of the decimal number type against python's decimal module.

Random cases of parse, format, subtract and multiply (many digits, both signs,
tiny and huge exponents, ties at the rounding digit) get their expected results
from the decimal module, each under its operation's own rule:

- parse keeps the first 14 significant digits and drops the rest (no rounding);
  a value too small for the range is 0, one too large the largest of its sign;
- subtract and multiply round the exact result half away from zero to 14 digits;
  a result too large is the fatal error OF, one too small is 0;
- format rounds half away from zero to 12 significant digits.

The number type writes its values as 0.d1d2... x 10^e with e from -63 to 63;
python's adjusted exponent of the same value is e - 1. The oracle works in a
context with an unbounded exponent, so python never produces a subnormal value:
the range is applied here, by the number type's rule.

The cases go to a file that files_test's DecimalOracle test checks. The seed is
printed; GLQV_ORACLE_SEED repeats a run.
"""
import os
import random
import subprocess
import sys
import tempfile
import unittest
from decimal import Context, Decimal, ROUND_DOWN, ROUND_HALF_UP

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import glqvtest  # noqa: E402

EXACT = Context(prec=1000, Emax=10**6, Emin=-10**6)
DIGITS14 = Context(prec=14, rounding=ROUND_HALF_UP, Emax=10**6, Emin=-10**6)
TRUNC14 = Context(prec=14, rounding=ROUND_DOWN, Emax=10**6, Emin=-10**6)
DIGITS12 = Context(prec=12, rounding=ROUND_HALF_UP, Emax=10**6, Emin=-10**6)
MINEXP, MAXEXP = -63, 63
LARGEST = "99999999999999E63"


def typeexp(x):
    """The exponent e of x written as 0.d1d2... x 10^e."""
    return x.adjusted() + 1


def canon(x):
    """A value of at most 14 digits as sign, its 14 digits and e ('0' for zero)."""
    if x == 0:
        return "0"
    e = typeexp(x)
    digits = int(EXACT.scaleb(abs(x), 14 - e))
    assert 10**13 <= digits < 10**14, x
    return ("-" if x < 0 else "") + "%dE%d" % (digits, e)


def inrange(x, too_large):
    """The canonical form of a value already cut to 14 digits, after the range rule."""
    if x == 0:
        return "0"
    e = typeexp(x)
    if e > MAXEXP:
        return too_large(x)
    if e < MINEXP:
        return "0"
    return canon(x)


def text_of(sign, digits, e):
    """The input text of a 14-digit value that the number type parses exactly."""
    return "%s%s.%sE%+03d" % ("-" if sign else "", digits[0], digits[1:], e - 1)


def value_of(sign, digits, e):
    return Decimal("%s0.%sE%d" % ("-" if sign else "", digits, e))


class Generator:
    def __init__(self, seed):
        self.r = random.Random(seed)

    def digits(self):
        r = self.r
        kind = r.random()
        if kind < 0.08:
            return "9" * 14
        if kind < 0.16:
            return "1" + "0" * 13
        n = 14 if kind < 0.6 else r.randint(1, 14)
        d = str(r.randint(1, 9)) + "".join(str(r.randint(0, 9)) for _ in range(n - 1))
        return d.ljust(14, "0")

    def exponent(self):
        r = self.r
        kind = r.random()
        if kind < 0.15:
            return r.choice([MINEXP, MINEXP + 1, MAXEXP - 1, MAXEXP])
        if kind < 0.5:
            return r.randint(-3, 15)
        return r.randint(MINEXP, MAXEXP)

    def value(self):
        """(input text, exact value) of a random 14-digit number."""
        sign = self.r.random() < 0.5
        d, e = self.digits(), self.exponent()
        return text_of(sign, d, e), value_of(sign, d, e)

    # ---- parse ---------------------------------------------------------------

    def parse_text(self):
        r = self.r
        parts = [" " * r.choice([0, 0, 0, 1, 3])]
        parts.append(r.choice(["", "", "+", "-"]))
        parts.append("0" * r.choice([0, 0, 1, 3]))
        whole = "".join(str(r.randint(0, 9)) for _ in range(r.choice([0, 1, 3, 8, 14, 15, 20, 40])))
        parts.append(whole)
        if r.random() < 0.6:
            parts.append(".")
            parts.append("0" * r.choice([0, 0, 2, 10, 70]))
            parts.append("".join(str(r.randint(0, 9)) for _ in range(r.choice([0, 1, 5, 14, 20]))))
        if r.random() < 0.5:
            parts.append(r.choice(["E", "e"]))
            parts.append(" " * r.choice([0, 0, 1]))
            parts.append(r.choice(["", "+", "-", "-"]))
            parts.append("".join(str(r.randint(0, 9)) for _ in range(r.choice([0, 1, 2, 2, 3]))))
        parts.append(r.choice(["", "", " 7", ".5", "x", "E3", ",1", "-"]))
        return "".join(parts)

    @staticmethod
    def parse_expected(text):
        t = text[:255]
        i, n = 0, len(t)
        while i < n and t[i] == " ":
            i += 1
        sign = ""
        if i < n and t[i] in "+-":
            sign = "-" if t[i] == "-" else ""
            i += 1
        whole, fraction, point, anydigit = "", "", False, False
        while i < n:
            c = t[i]
            if c == ".":
                if point:
                    break
                point = True
            elif c.isdigit():
                anydigit = True
                if point:
                    fraction += c
                else:
                    whole += c
            else:
                break
            i += 1
        if not anydigit:
            return "0"
        given = 0
        if i < n and t[i] in "Ee":
            i += 1
            while i < n and t[i] == " ":
                i += 1
            negative = False
            if i < n and t[i] in "+-":
                negative = t[i] == "-"
                i += 1
            count = 0
            while i < n and count < 2 and t[i].isdigit():
                given = given * 10 + int(t[i])
                i += 1
                count += 1
            if negative:
                given = -given
        x = Decimal("%s%s.%sE%d" % (sign, whole or "0", fraction or "0", given))
        if x == 0:
            return "0"
        x = TRUNC14.plus(x)
        return inrange(x, lambda v: ("-" if v < 0 else "") + LARGEST)

    # ---- format --------------------------------------------------------------

    def format_case(self):
        r = self.r
        sign = r.random() < 0.5
        d = self.digits()
        if r.random() < 0.3:  # the 13th digit decides
            d = d[:12] + r.choice("459") + r.choice(["0", "9", str(r.randint(0, 9))])
        e = r.choice([-2, -1, 0, 1, 12, 13, 14]) if r.random() < 0.4 else self.exponent()
        return text_of(sign, d, e), value_of(sign, d, e)

    @staticmethod
    def format_expected(x):
        if x == 0:
            return "0"
        y = DIGITS12.plus(x)
        e = typeexp(y)
        if -1 <= e <= 12:
            return format(y.normalize(EXACT), "f")
        digits = str(int(EXACT.scaleb(abs(y), 12 - e))).rstrip("0")
        text = ("-" if y < 0 else "") + digits[0]
        if len(digits) > 1:
            text += "." + digits[1:]
        shown = e - 1
        return text + "E" + ("-" if shown < 0 else "") + "%02d" % abs(shown)

    # ---- subtract and multiply -----------------------------------------------

    def operands(self, op):
        r = self.r
        (ta, a) = self.value()
        kind = r.random()
        if op == "S" and kind < 0.15:
            # A tie: b is half a unit of a's last digit.
            ea = typeexp(a)
            if ea - 14 >= MINEXP:
                sign = r.random() < 0.5
                return ta, a, "%s5E%+03d" % ("-" if sign else "", ea - 15), Decimal("%s5E%d" % ("-" if sign else "", ea - 15))
        if op == "S" and kind < 0.35:
            # Close exponents: cancellation and carries.
            sign = r.random() < 0.5
            d = self.digits()
            e = max(MINEXP, min(MAXEXP, typeexp(a) + r.randint(-16, 2)))
            return ta, a, text_of(sign, d, e), value_of(sign, d, e)
        if op == "M" and kind < 0.2:
            # Ties: an odd 14-digit number times 5 x 10^k.
            sign = r.random() < 0.5
            e = r.randint(-30, 30)
            return ta, a, text_of(sign, "5" + "0" * 13, e), value_of(sign, "5" + "0" * 13, e)
        if op == "M" and kind < 0.45:
            # Near the ends of the range.
            sign = r.random() < 0.5
            d = self.digits()
            target = r.choice([MINEXP - 1, MINEXP, MINEXP + 1, MAXEXP - 1, MAXEXP, MAXEXP + 1])
            e = max(MINEXP, min(MAXEXP, target - typeexp(a)))
            return ta, a, text_of(sign, d, e), value_of(sign, d, e)
        (tb, b) = self.value()
        return ta, a, tb, b

    @staticmethod
    def operation_expected(op, a, b):
        exact = EXACT.subtract(a, b) if op == "S" else EXACT.multiply(a, b)
        if exact == 0:
            return "0"
        return inrange(DIGITS14.plus(exact), lambda v: "OF")


def write_cases(path, seed, per_kind=28000):
    g = Generator(seed)
    count = 0
    with open(path, "w", encoding="latin-1", newline="\n") as f:
        for _ in range(per_kind):
            text = g.parse_text()
            f.write("P\t%s\t%s\n" % (text, g.parse_expected(text)))
            text, x = g.format_case()
            f.write("F\t%s\t%s\n" % (text, g.format_expected(x)))
            for op in "SM":
                ta, a, tb, b = g.operands(op)
                f.write("%s\t%s\t%s\t%s\n" % (op, ta, tb, g.operation_expected(op, a, b)))
            count += 4
    return count


class OracleSelfCheck(unittest.TestCase):
    """The oracle agrees with the reference examples of the number type."""

    def test_examples(self):
        fmt = Generator.format_expected
        self.assertEqual(fmt(Decimal("0.001")), "1E-03")
        self.assertEqual(fmt(Decimal("999999999999.5")), "1E12")
        self.assertEqual(fmt(Decimal("1234567890123")), "1.23456789012E12")
        self.assertEqual(fmt(Decimal("0.0123456789012345")), "0.0123456789012")
        self.assertEqual(fmt(Decimal("-0.5")), "-0.5")
        self.assertEqual(Generator.parse_expected("1E123"), "10000000000000E13")
        self.assertEqual(Generator.parse_expected("  -12.50  "), "-12500000000000E2")
        self.assertEqual(Generator.operation_expected("M", Decimal(99999999999999), Decimal(99999999999999)),
                         "99999999999998E28")
        self.assertEqual(Generator.operation_expected("M", Decimal("1E-40"), Decimal("1E-40")), "0")


class DecimalOracle(glqvtest.Scratch):
    def test_against_python_decimal(self):
        binary = os.path.join(glqvtest.BUILD, "files_test")
        glqvtest.need(binary)
        seed = int(os.environ.get("GLQV_ORACLE_SEED") or random.randrange(2**32))
        print("decimal oracle seed: %d (GLQV_ORACLE_SEED=%d repeats this run)" % (seed, seed), flush=True)
        cases = self.path("cases.txt")
        count = write_cases(cases, seed)
        self.assertGreaterEqual(count, 100000)
        env = dict(os.environ, GLQV_ORACLE_CASES=cases)
        proc = subprocess.run([binary, "--gtest_filter=DecimalOracle.*"], env=env, cwd=self.dir,
                              stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                              timeout=600)
        out = proc.stdout.decode("latin-1")
        self.assertIn("[  PASSED  ] 1 test", out, "seed %d\n%s" % (seed, out[-6000:]))
        self.assertEqual(proc.returncode, 0, "seed %d\n%s" % (seed, out[-6000:]))


if __name__ == "__main__":
    glqvtest.main()
