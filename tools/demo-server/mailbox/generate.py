#!/usr/bin/env python3
"""Writes the sample mailbox of quillon-demo-server: six *.eml files with CR LF line ends.

The output is the same on every run (fixed dates, a drawn picture instead of random
data), so the committed files can be checked by running this again. Needs only the
Python standard library:  python3 generate.py
"""
import base64
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
FROM_NAME = "Quillon デモサーバ"
FROM_NAME_ASCII = "Quillon demo server"
FROM_ADDR = "teacher@demo.quillon.invalid"
TO = "demo <demo@demo.quillon.invalid>"


def encoded_words(text, charset, codec):
    """RFC 2047 "B" encoded words, each at most 75 characters and each complete in itself.
    Plain ASCII text (charset None) stays as it is."""
    if charset is None:
        return text
    words, chunk = [], ""
    for ch in text:
        trial = chunk + ch
        word = "=?%s?B?%s?=" % (charset, base64.b64encode(trial.encode(codec)).decode())
        if len(word) > 75 and chunk:
            words.append(chunk)
            chunk = ch
        else:
            chunk = trial
    if chunk:
        words.append(chunk)
    return "\r\n ".join(
        "=?%s?B?%s?=" % (charset, base64.b64encode(w.encode(codec)).decode()) for w in words)


def header(number, subject, charset, codec, date, extra):
    lines = [
        "From: %s <%s>" % (encoded_words(FROM_NAME if charset else FROM_NAME_ASCII, charset,
                                         codec), FROM_ADDR),
        "To: " + TO,
        "Subject: " + encoded_words(subject, charset, codec),
        "Date: " + date,
        "Message-ID: <sample-%d@demo.quillon.invalid>" % number,
        "MIME-Version: 1.0",
    ]
    return "\r\n".join(lines + extra).encode("ascii") + b"\r\n\r\n"


def body(text, codec):
    # Line by line, so that ISO-2022-JP returns to ASCII before every line end.
    return b"".join(line.encode(codec) + b"\r\n" for line in text.strip("\n").split("\n"))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as f:
        f.write(data)
    print("%-24s %7d octets" % (name, len(data)))


def text_part(charset, encoding):
    return ["Content-Type: text/plain; charset=" + charset,
            "Content-Transfer-Encoding: " + encoding]


def picture():
    """A 24-bit BMP of 160 x 180 pixels: a sky gradient with rings, about 86 KB."""
    width, height = 160, 180
    row = width * 3  # already a multiple of 4
    pixels = bytearray()
    for y in range(height):  # BMP rows go from the bottom up
        for x in range(width):
            dx, dy = x - 80, y - 70
            ring = (dx * dx + dy * dy) // 150 % 4 == 0
            r = 40 + y * 200 // height
            g = 90 + x * 120 // width
            b = 230 - y * 80 // height
            if ring:
                r, g, b = 250, 250, 250
            pixels += bytes((b, g, r))
    size = 54 + len(pixels)
    head = b"BM" + struct.pack("<IHHI", size, 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, row * height, 2835, 2835, 0, 0)
    return head + info + bytes(pixels)


HELLO = """
Hello!

This is the demo POP3 server of Quillon. It keeps six practice
messages for you, and each one shows something about POP3:

  1  this short plain message (US-ASCII)
  2  LIST, RETR and TOP, in Shift_JIS
  3  DELE, RSET and QUIT, in ISO-2022-JP
  4  STAT, UIDL and octets, in UTF-8
  5  lines that begin with a dot
  6  a large message with an attachment

You have just used RETR 1: the server answered "+OK" with the size
in octets, sent this message line by line, and ended with a line
that holds only ".". Quillon saved it to a file and opened it.

Try TOP 1 5 next: the header and the first five lines of the body
come into the transcript, where you can see them as they were sent.

Have fun!
"""

SHIFT_JIS = """
こんにちは。Quillon のデモサーバです。

このメールは Shift_JIS で書かれています。日本語版 Windows の文字コード
（コードページ 932）とほぼ同じなので、TOP 2 10 でトランスクリプトに
出してみても、そのまま読めるはずです。

■ LIST
  LIST を送ると、サーバはメール一通につき「番号 サイズ」の行を一行ずつ
  返し、最後に「.」だけの行で一覧の終わりを知らせます。サイズの単位は
  オクテット（8ビットのバイト）です。

■ RETR n
  RETR 2 と送ると、サーバはまず「+OK 1234 octets」のようにサイズを答え、
  続けてメールの全文（ヘッダ、空行、本文）を一行ずつ送ります。最後の
  「.」だけの行が「ここで終わり」の合図です。

■ TOP n m
  TOP 2 5 は、ヘッダと本文の最初の5行だけを送ってもらう命令です。
  大きなメールを全部受け取る前に、中身を確かめたいときに便利です。
  TOP 2 0 なら、ヘッダだけが届きます。

次は 3 番のメールを RETR してみましょう。
"""

ISO_2022_JP = """
こんにちは。3番目のメールは ISO-2022-JP で書かれています。

ISO-2022-JP は、昔から日本語のメールで使われてきた文字コードです。
7ビットの文字だけで日本語を表すために、「ESC $ B」で漢字に、
「ESC ( B」で ASCII に切り替えます。TOP 3 10 でトランスクリプトに
出すと、Shift_JIS として読まれるので、たとえば「こんにちは」が
「$3$s$K$A$O」のような英数字の並びに見えるはずです。

■ DELE n
  DELE 3 と送ると、サーバはメール3に「削除」の印を付けます。
  印の付いたメールは LIST や STAT に出てこなくなりますが、
  まだ本当には消えていません。

■ RSET
  RSET を送ると、付けた印がすべて取り消されます。

■ QUIT
  QUIT を送ると、サーバは UPDATE 状態に移り、印の付いたメールを
  ここで初めて削除して、接続を閉じます。QUIT を送らずに接続が
  切れたときは、何も削除されません。

このデモサーバでは、削除したメールはサーバを止めるまでの間だけ
消えています。起動し直せば、6通のメールがまた全部そろいます。
ディスク上のファイルは一度も書き換えないので、安心して試してください。
"""

UTF_8 = """
こんにちは。4番目のメールは UTF-8 で書かれています。

UTF-8 は今いちばんよく使われている文字コードです。けれども Quillon は
受け取ったバイトを Shift_JIS（コードページ 932）として読むので、
TOP 4 10 のトランスクリプトも、保存したファイルも、文字化けして見える
かもしれません。文字コードが違うと、同じバイトが別の文字に見えるという
よい例です。

■ オクテットを数える
  POP3 のサイズは文字の数ではなく、オクテット（バイト）の数です。
  「あ」という1文字は、UTF-8 では3オクテット、Shift_JIS では
  2オクテットになります。行の終わりの CR LF も2オクテットと数えます。

■ STAT
  STAT の答え（たとえば「+OK 6 123456」）は、メールの数と、
  サイズの合計です。DELE で印を付けたメールは、どちらにも入りません。

■ UIDL n
  UIDL 4 は、メール4の「ユニーク ID」を返します。メールの番号は
  接続のたびに変わることがありますが、ユニーク ID は変わりません。
  クライアントはこれを覚えておけば、もう受け取ったメールかどうかを
  見分けられます。
"""

DOTS = """
このメールの本文には、ピリオド「.」で始まる行がいくつかあります。

POP3 では「.」だけの行が、複数行の返事の終わりの合図です。
そこでサーバは、「.」で始まる行を送るとき、その行の先頭に「.」を
もう一つ付けます（RFC 1939 の 3 章、バイトスタッフィング）。
受け取ったクライアントは、行の先頭の「.」を一つ取り除いて元に戻します。

TOP 5 30 でトランスクリプトに出すと、下の行がサーバから届いたままの
形、つまり「.」が一つ多い形で見えます。RETR で保存したファイルでは、
Quillon が余分な「.」を取り除いているので、元どおりの行に戻っています。

.profile
..二つのピリオドで始まる行
.
↑この行は「.」だけです。スタッフィングがなければ、ここでメールが
終わったことになってしまいます。
. ピリオドと空白で始まる行
...

おしまい。
"""

LARGE = """
このメールは 100000 オクテットより大きく、画像ファイルが一つ
添付されています。

■ サイズの確認
  Quillon は 100000 オクテットを超えるメールを RETR する前に、
  「…キロバイトのメールを閲覧しようとしています。よろしいですか？」と
  たずねます。大きなメールをうっかり受け取らないための工夫です。
  中身だけ確かめたいときは、TOP 6 5 を使いましょう。

■ 分かれて届く返事
  大きな返事は、いくつもの「かたまり」に分かれて届きます。受信中に
  Quillon のタイトルバーに届いたオクテット数が表示されるのはそのためです。
  デモサーバを --chunk-size と --chunk-delay を付けて起動すると、
  小さなかたまりがゆっくり届く様子をじっくり観察できます。

■ MIME マルチパート
  このメールは multipart/mixed 形式です。ヘッダの boundary に書かれた
  文字列の行で、この説明と添付ファイルが区切られています。
  添付ファイルは base64 という方式で英数字だけの行に変換されているので、
  元のファイルより3分の1ほど大きくなっています。
"""


def main():
    write("01-hello.eml",
          header(1, "Hello from the demo server", None, "ascii",
                 "Mon, 1 Apr 2024 09:00:00 +0900", text_part("US-ASCII", "7bit"))
          + body(HELLO, "ascii"))
    write("02-shift-jis.eml",
          header(2, "RETR と TOP のしくみ（Shift_JIS のメール）", "Shift_JIS", "shift_jis",
                 "Mon, 1 Apr 2024 09:05:00 +0900", text_part("Shift_JIS", "8bit"))
          + body(SHIFT_JIS, "shift_jis"))
    write("03-iso-2022-jp.eml",
          header(3, "DELE と RSET（ISO-2022-JP のメール）", "ISO-2022-JP", "iso2022_jp",
                 "Mon, 1 Apr 2024 09:10:00 +0900", text_part("ISO-2022-JP", "7bit"))
          + body(ISO_2022_JP, "iso2022_jp"))
    write("04-utf-8.eml",
          header(4, "STAT と UIDL、そしてオクテット（UTF-8 のメール）", "UTF-8", "utf-8",
                 "Mon, 1 Apr 2024 09:15:00 +0900", text_part("UTF-8", "8bit"))
          + body(UTF_8, "utf-8"))
    write("05-dot-lines.eml",
          header(5, "ピリオドで始まる行（バイトスタッフィング）", "Shift_JIS", "shift_jis",
                 "Mon, 1 Apr 2024 09:20:00 +0900", text_part("Shift_JIS", "8bit"))
          + body(DOTS, "shift_jis"))

    boundary = "=_quillon-demo-boundary_6"
    encoded = base64.b64encode(picture()).decode("ascii")
    attachment = "".join(encoded[i:i + 76] + "\r\n" for i in range(0, len(encoded), 76))
    write("06-large-attachment.eml",
          header(6, "大きなメール（添付ファイル付き）", "Shift_JIS", "shift_jis",
                 "Mon, 1 Apr 2024 09:25:00 +0900",
                 ['Content-Type: multipart/mixed; boundary="%s"' % boundary])
          + b"This is a multi-part message in MIME format.\r\n\r\n"
          + ("--%s\r\n" % boundary).encode()
          + b"Content-Type: text/plain; charset=Shift_JIS\r\n"
          + b"Content-Transfer-Encoding: 8bit\r\n\r\n"
          + body(LARGE, "shift_jis") + b"\r\n"
          + ("--%s\r\n" % boundary).encode()
          + b'Content-Type: image/bmp; name="quillon-demo.bmp"\r\n'
          + b'Content-Disposition: attachment; filename="quillon-demo.bmp"\r\n'
          + b"Content-Transfer-Encoding: base64\r\n\r\n"
          + attachment.encode("ascii") + b"\r\n"
          + ("--%s--\r\n" % boundary).encode())


if __name__ == "__main__":
    main()
