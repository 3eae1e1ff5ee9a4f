/* px_oracle: prints the records of a Paradox table as read by pxlib, one JSON object per
 * line, in the conventions of `torvek-cli dump --format jsonl`: keys are the field names
 * in field order, null for a blank value, JSON numbers for numeric types, ISO 8601
 * strings for dates, times and timestamps, true/false for logicals, text as strings and
 * bytes/blobs as base64.
 *
 * The tests compare our reader with this program. pxlib decodes the values; text is
 * recoded here from the table's code page with iconv (pxlib cannot recode level-3
 * tables). The blob file is not attached: Debian's pxlib 0.6.8 crashes reading .MB
 * files, so a blob that lives in the .MB is printed as {"mb": LENGTH} (its length from
 * the record) and its content is checked by other tests.
 *
 * With --index, pxlib reads the table's primary index and finds every record through it
 * (it checks that the index's counts add up to the table's records, and reads each
 * record from the data block the index names), so a table whose index is wrong fails or
 * prints other records.
 *
 * Usage: px_oracle TABLE.DB [--codepage N] [--index TABLE.PX]
 */
#include <errno.h>
#include <iconv.h>
#include <math.h>
#include <paradox.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int g_errors = 0;

static void on_error(pxdoc_t* p, int type, const char* msg, void* data) {
    (void)p;
    (void)data;
    if (type != PX_Warning) {
        fprintf(stderr, "pxlib: %s\n", msg);
        g_errors++;
    }
}

static void put_json_string(const char* s, size_t n) {
    putchar('"');
    for (size_t i = 0; i < n; i++) {
        unsigned char c = (unsigned char)s[i];
        switch (c) {
            case '"': fputs("\\\"", stdout); break;
            case '\\': fputs("\\\\", stdout); break;
            case '\n': fputs("\\n", stdout); break;
            case '\r': fputs("\\r", stdout); break;
            case '\t': fputs("\\t", stdout); break;
            default:
                if (c < 0x20)
                    printf("\\u%04x", c);
                else
                    putchar(c);
        }
    }
    putchar('"');
}

/* Recodes `n` bytes from the table code page to UTF-8; a byte iconv cannot map becomes
 * U+FFFD so that the difference shows in the comparison. */
static void put_text(iconv_t cd, const char* s, size_t n) {
    size_t cap = n * 4 + 4, outLeft = cap;
    char *out = malloc(cap), *op = out;
    char* ip = (char*)s;
    size_t inLeft = n;
    iconv(cd, NULL, NULL, NULL, NULL);
    while (inLeft > 0) {
        if (iconv(cd, &ip, &inLeft, &op, &outLeft) == (size_t)-1) {
            if (errno != EILSEQ && errno != EINVAL) break;
            memcpy(op, "\xEF\xBF\xBD", 3);
            op += 3;
            outLeft -= 3;
            ip++;
            inLeft--;
        }
    }
    put_json_string(out, (size_t)(op - out));
    free(out);
}

static void put_base64(const unsigned char* in, size_t n) {
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    putchar('"');
    size_t i = 0;
    for (; i + 2 < n; i += 3) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
        printf("%c%c%c%c", t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]);
    }
    if (i + 1 == n) {
        unsigned v = in[i] << 16;
        printf("%c%c==", t[v >> 18], t[(v >> 12) & 63]);
    } else if (i + 2 == n) {
        unsigned v = (in[i] << 16) | (in[i + 1] << 8);
        printf("%c%c%c=", t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63]);
    }
    putchar('"');
}

/* Paradox day 1 is 0001-01-01, which is serial day 1721426 of pxlib's calendar. */
static void put_date(long day) {
    int y, m, d;
    PX_SdnToGregorian(day + 1721425, &y, &m, &d);
    printf("\"%04d-%02d-%02d\"", y, m, d);
}

static void put_clock(long ms) {
    long s = ms / 1000;
    printf("%02ld:%02ld:%02ld", s / 3600, (s / 60) % 60, s % 60);
    if (ms % 1000) printf(".%03ld", ms % 1000);
}

static void put_timestamp(double v) {
    long long total = llround(v);
    long long day = total / 86400000LL;
    long ms = (long)(total - day * 86400000LL);
    int y, m, d;
    PX_SdnToGregorian((long)day + 1721425, &y, &m, &d);
    printf("\"%04d-%02d-%02dT", y, m, d);
    put_clock(ms);
    putchar('"');
}

/* pxlib's BCD text as a JSON number ("1." loses its point); text that is no number
 * (pxlib's reading of invalid nibbles) stays a string, so that it cannot pass for one. */
static void put_decimal(const char* s) {
    size_t n = strlen(s);
    int ok = n > 0;
    for (size_t i = 0; i < n; i++)
        if (!((s[i] >= '0' && s[i] <= '9') || s[i] == '.' || (s[i] == '-' && i == 0))) ok = 0;
    if (!ok) {
        put_json_string(s, n);
        return;
    }
    if (s[n - 1] == '.') n--;
    fwrite(s, 1, n, stdout);
}

static unsigned long le32(const unsigned char* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | ((unsigned long)p[3] << 24);
}

static int all_zero(const char* p, int n) {
    for (int i = 0; i < n; i++)
        if (p[i]) return 0;
    return 1;
}

int main(int argc, char** argv) {
    const char* path = NULL;
    const char* index = NULL;
    int codepage = 0;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--codepage") == 0 && i + 1 < argc)
            codepage = atoi(argv[++i]);
        else if (strcmp(argv[i], "--index") == 0 && i + 1 < argc)
            index = argv[++i];
        else
            path = argv[i];
    }
    if (!path) {
        fprintf(stderr, "usage: px_oracle TABLE.DB [--codepage N] [--index TABLE.PX]\n");
        return 2;
    }
    pxdoc_t* doc = PX_new2(on_error, NULL, NULL, NULL);
    if (!doc || PX_open_file(doc, path) < 0) {
        fprintf(stderr, "px_oracle: cannot open %s\n", path);
        return 1;
    }
    if (index) {
        pxdoc_t* px = PX_new2(on_error, NULL, NULL, NULL);
        if (!px || PX_open_file(px, index) < 0 || PX_read_primary_index(px) < 0 ||
            PX_add_primary_index(doc, px) < 0 || g_errors) {
            fprintf(stderr, "px_oracle: pxlib does not accept the index %s\n", index);
            return 1;
        }
    }
    pxhead_t* head = doc->px_head;
    if (codepage == 0) codepage = head->px_doscodepage ? head->px_doscodepage : 437;
    char cpname[32];
    snprintf(cpname, sizeof cpname, "CP%d", codepage);
    iconv_t cd = iconv_open("UTF-8", cpname);
    if (cd == (iconv_t)-1) {
        fprintf(stderr, "px_oracle: iconv cannot read %s\n", cpname);
        return 1;
    }

    const int nf = PX_get_num_fields(doc);
    pxfield_t* fields = PX_get_fields(doc);
    char* raw = malloc((size_t)PX_get_recordsize(doc));
    const int nr = PX_get_num_records(doc);
    for (int r = 0; r < nr; r++) {
        pxval_t** vals = PX_retrieve_record(doc, r);
        if (!vals || !PX_get_record(doc, r, raw)) {
            fprintf(stderr, "px_oracle: cannot read record %d\n", r);
            return 1;
        }
        putchar('{');
        int off = 0;
        for (int i = 0; i < nf; i++) {
            pxfield_t* f = &fields[i];
            pxval_t* v = vals[i];
            const char* p = raw + off;
            if (i) putchar(',');
            put_text(cd, f->px_fname, strlen(f->px_fname));
            putchar(':');
            switch (f->px_ftype) {
                case pxfAlpha:
                    if (v->isnull)
                        fputs("null", stdout);
                    else
                        put_text(cd, v->value.str.val, (size_t)v->value.str.len);
                    break;
                /* PX_get_data_long tests eight bytes of a four-byte copy for blank, so a blank
                 * long, date or time can come back as -2147483648; the raw bytes tell. */
                case pxfShort:
                case pxfLong:
                case pxfAutoInc:
                    if (v->isnull || all_zero(p, f->px_flen))
                        fputs("null", stdout);
                    else
                        printf("%ld", v->value.lval);
                    break;
                case pxfDate:
                    if (v->isnull || all_zero(p, 4))
                        fputs("null", stdout);
                    else
                        put_date(v->value.lval);
                    break;
                case pxfTime:
                    if (v->isnull || all_zero(p, 4))
                        fputs("null", stdout);
                    else {
                        putchar('"');
                        put_clock(v->value.lval);
                        putchar('"');
                    }
                    break;
                case pxfNumber:
                case pxfCurrency:
                case pxfTimestamp: {
                    /* PX_retrieve_record reports a blank double as 0; the raw bytes tell. */
                    double d;
                    if (PX_get_data_double(doc, (char*)p, 8, &d) <= 0)
                        fputs("null", stdout);
                    else if (f->px_ftype == pxfTimestamp)
                        put_timestamp(v->value.dval);
                    else
                        printf("%.17g", v->value.dval);
                    break;
                }
                case pxfLogical:
                    if (v->isnull)
                        fputs("null", stdout);
                    else
                        fputs(v->value.lval ? "true" : "false", stdout);
                    break;
                case pxfBCD:
                    if (v->isnull)
                        fputs("null", stdout);
                    else
                        put_decimal(v->value.str.val);
                    break;
                case pxfBytes:
                    if (v->isnull || all_zero(p, f->px_flen))
                        fputs("null", stdout);
                    else
                        put_base64((const unsigned char*)v->value.str.val, (size_t)f->px_flen);
                    break;
                case pxfMemoBLOb:
                case pxfBLOb:
                case pxfFmtMemoBLOb:
                case pxfOLE:
                case pxfGraphic: {
                    const int leader = f->px_flen - 10;
                    const unsigned long len = le32((const unsigned char*)p + leader + 4);
                    if (len == 0)
                        fputs("null", stdout);
                    else if (len > (unsigned long)leader)
                        printf("{\"mb\":%lu}", len);
                    else if (f->px_ftype == pxfMemoBLOb)
                        put_text(cd, v->value.str.val, (size_t)v->value.str.len);
                    else
                        put_base64((const unsigned char*)v->value.str.val,
                                   (size_t)v->value.str.len);
                    break;
                }
                default: fputs("null", stdout);
            }
            off += f->px_ftype == pxfBCD ? 17 : f->px_flen;
        }
        puts("}");
        for (int i = 0; i < nf; i++) {
            if (vals[i]->type == pxfAlpha || vals[i]->type == pxfBCD || vals[i]->type == pxfBytes)
                if (!vals[i]->isnull) doc->free(doc, vals[i]->value.str.val);
            doc->free(doc, vals[i]);
        }
        doc->free(doc, vals);
    }
    free(raw);
    iconv_close(cd);
    PX_close(doc);
    PX_delete(doc);
    return 0;
}
