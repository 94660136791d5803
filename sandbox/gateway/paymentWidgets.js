// The sandbox gateway's payment widget. The gateway puts `var SANDBOX_WIDGET = {...};` (the
// checkout id, whether it is known and paid, its amount and currency, the brands it takes) in
// front of this file.
//
// Every form of class "paymentWidgets" becomes a card form: card number, holder, expiry, CVV
// and the brands named in the form's text. The form then posts the card to the gateway, which
// records the payment and sends the browser on to the form's own action (the shop's result
// page) with resourcePath=/v1/checkouts/<id>/payment.
(function () {
  'use strict';
  var config = SANDBOX_WIDGET;
  var script = document.currentScript;
  // The gateway's base address: the script's own address up to "v1/paymentWidgets.js".
  var base = script ? script.src.replace(/v1\/paymentWidgets\.js(\?.*)?$/, '') : '';

  function element(tag, attributes, text) {
    var node = document.createElement(tag);
    Object.keys(attributes || {}).forEach(function (name) {
      node.setAttribute(name, attributes[name]);
    });
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function field(label, input) {
    var row = element('div', { 'class': 'wpwl-group' });
    var id = 'wpwl-' + input.getAttribute('name').replace(/\W/g, '-');
    input.setAttribute('id', id);
    row.appendChild(element('label', { 'for': id }, label));
    row.appendChild(input);
    return row;
  }

  function brandsOf(form) {
    var named = form.textContent.trim().split(/\s+/);
    return named.filter(function (brand) { return config.brands.indexOf(brand) >= 0; });
  }

  function showMessage(form, text) {
    form.textContent = '';
    form.appendChild(element('p', { 'class': 'wpwl-message' }, text));
  }

  function yearOptions(select) {
    var year = new Date().getFullYear();
    for (var i = 0; i < 12; i++) {
      select.appendChild(element('option', { value: String(year + i) }, String(year + i)));
    }
  }

  // The current month is preselected: with the current year, the first expiry date that is
  // not past (a card is valid to the end of its expiry month).
  function monthOptions(select) {
    var current = new Date().getMonth() + 1;
    for (var m = 1; m <= 12; m++) {
      var text = (m < 10 ? '0' : '') + m;
      var option = element('option', { value: text }, text);
      if (m === current) option.selected = true;
      select.appendChild(option);
    }
  }

  function build(form) {
    var brands = brandsOf(form);
    var shopAddress = form.getAttribute('action') || '';
    if (!config.known) return showMessage(form, 'This checkout is not known to the gateway.');
    if (config.paid) return showMessage(form, 'This checkout has been paid already.');
    if (brands.length === 0) return showMessage(form, 'No card brand is offered.');

    form.textContent = '';
    form.setAttribute('method', 'post');
    form.setAttribute('action', base + 'v1/checkouts/' + encodeURIComponent(config.checkoutId) +
                      '/payment');
    form.appendChild(element('input', { type: 'hidden', name: 'shopperResultUrl',
                                        value: shopAddress }));

    var brand = element('select', { name: 'paymentBrand' });
    brands.forEach(function (name) { brand.appendChild(element('option', { value: name }, name)); });
    form.appendChild(field('Brand', brand));
    form.appendChild(field('Card number', element('input', {
      type: 'text', name: 'card.number', inputmode: 'numeric', autocomplete: 'cc-number',
      required: '', pattern: '[0-9 ]{12,23}', placeholder: 'Card number' })));
    form.appendChild(field('Card holder', element('input', {
      type: 'text', name: 'card.holder', autocomplete: 'cc-name', required: '',
      maxlength: '128', placeholder: 'Card holder' })));
    var month = element('select', { name: 'card.expiryMonth' });
    var year = element('select', { name: 'card.expiryYear' });
    monthOptions(month);
    yearOptions(year);
    var expiry = field('Expiry date', month);
    expiry.appendChild(year);
    form.appendChild(expiry);
    form.appendChild(field('CVV', element('input', {
      type: 'text', name: 'card.cvv', inputmode: 'numeric', autocomplete: 'cc-csc',
      required: '', pattern: '[0-9]{3,4}', placeholder: 'CVV' })));
    form.appendChild(element('p', { 'class': 'wpwl-amount' },
                             'Amount: ' + config.amount + ' ' + config.currency));
    form.appendChild(element('button', { type: 'submit', 'class': 'wpwl-button' }, 'Pay now'));
    form.setAttribute('data-widget', 'ready');
  }

  function buildAll() {
    Array.prototype.forEach.call(document.querySelectorAll('form.paymentWidgets'), build);
  }

  if (document.readyState === 'loading') {
    document.addEventListener('DOMContentLoaded', buildAll);
  } else {
    buildAll();
  }
})();
