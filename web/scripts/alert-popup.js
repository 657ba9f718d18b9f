import { mount } from './shared.js';

mount('提醒', '提醒弹窗');
