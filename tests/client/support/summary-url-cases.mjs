// Link and image addresses an agent's summary may carry, shared by the jsdom
// and the Chromium run so both engines are held to the same rule. A kept case
// must come out with exactly `href`; a refused one must leave no address
// behind. Summaries render no images at all, so every image case is refused,
// safe schemes included.
export const SUMMARY_URL_CASES = [
  { name: 'https link', markdown: '[x](https://example.com/a?b=1)', href: 'https://example.com/a?b=1' },
  { name: 'http link', markdown: '[x](http://example.com/)', href: 'http://example.com/' },
  { name: 'mailto link', markdown: '[x](mailto:someone@example.com)', href: 'mailto:someone@example.com' },
  { name: 'relative link', markdown: '[x](docs/readme.html)', href: 'docs/readme.html' },
  { name: 'root-relative link', markdown: '[x](/static/a.html)', href: '/static/a.html' },
  { name: 'fragment link', markdown: '[x](#part)', href: '#part' },
  { name: 'javascript link', markdown: '[x](javascript:alert(1))' },
  { name: 'mixed-case javascript link', markdown: '[x](JaVaScRiPt:alert(1))' },
  { name: 'entity-encoded javascript link', markdown: '[x](&#106;avascript:alert(1))' },
  { name: 'hex-entity javascript link', markdown: '[x](jav&#x61;script:alert(1))' },
  { name: 'raw html javascript link', markdown: '<a href="javascript:alert(1)">x</a>' },
  { name: 'raw html entity-encoded javascript link', markdown: '<a href="&#x6A;&#x61;vascript&colon;alert(1)">x</a>' },
  { name: 'raw html javascript link split by a tab', markdown: '<a href="java&#9;script:alert(1)">x</a>' },
  { name: 'raw html javascript link after spaces', markdown: '<a href="  JAVASCRIPT:alert(1)">x</a>' },
  { name: 'vbscript link', markdown: '[x](vbscript:msgbox(1))' },
  { name: 'mixed-case vbscript link', markdown: '<a href="VbScript:msgbox(1)">x</a>' },
  { name: 'data html link', markdown: '[x](data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==)' },
  { name: 'data image link', markdown: '[x](data:image/png;base64,iVBORw0KGgo=)' },
  { name: 'https image', markdown: '![x](https://example.com/a.png)' },
  { name: 'relative image', markdown: '![x](a.png)' },
  { name: 'data image', markdown: '![x](data:image/png;base64,iVBORw0KGgo=)' },
  { name: 'javascript image', markdown: '![x](javascript:alert(1))' },
  { name: 'raw html data image', markdown: '<img src="data:image/svg+xml,%3Csvg onload=alert(1)%3E">' },
];

/**
 * Renders each case through the client's summary renderer in `window` and
 * reports what came out. Runs in Node against a jsdom window and, as source,
 * inside Chromium, so it uses nothing outside its arguments.
 */
export function renderSummaryUrlCases(window, cases) {
  const ui = Object.create(window.Lumeno.UIManager.prototype);
  return cases.map(({ name, markdown }) => {
    const holder = window.document.createElement('div');
    holder.innerHTML = ui.renderMarkdownSafely(markdown);
    const elements = [...holder.querySelectorAll('*')];
    return {
      name,
      hrefs: elements.filter((el) => el.hasAttribute('href')).map((el) => el.getAttribute('href')),
      // Anything that could still load or run an address.
      loaders: elements.filter((el) => /^(img|image|svg|iframe|object|embed|video|audio|source)$/i.test(el.tagName)
        || el.hasAttribute('src') || el.hasAttribute('xlink:href') || el.hasAttribute('action')
        || el.hasAttribute('formaction')).map((el) => el.outerHTML),
    };
  });
}

/** What each case must render to: the kept address alone, or none at all. */
export function expectedSummaryUrls(cases) {
  return cases.map(({ name, href }) => ({ name, hrefs: href === undefined ? [] : [href], loaders: [] }));
}
